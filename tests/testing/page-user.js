// The scripted user of the page walk: one step per screen or alert shown,
// as a person would take it, by events dispatched in the page.
window.pageUser = {
  proxyUser: "proxy-user",
  proxyPassword: "proxy-secret",
  click: function (id) {
    document.getElementById(id).dispatchEvent(new MouseEvent("click", {bubbles: true, cancelable: true}));
  },
  type: function (id, value) {
    var field = document.getElementById(id);
    field.value = value;
    field.dispatchEvent(new Event("input", {bubbles: true}));
    field.dispatchEvent(new Event("change", {bubbles: true}));
  },
  step: function (screen, alert) {
    if (alert === "alert-proxy") {
      this.type("proxy-user", this.proxyUser);
      this.type("proxy-password", this.proxyPassword);
      this.click("proxy-login");
    } else if (alert === "alert-error") {
      this.click("error-quit");
    } else if (alert) {
      return;
    } else if (screen === "welcome") {
      this.click("welcome-continue");
    } else if (screen === "survey") {
      this.type("survey-skill", "beginner");
      this.type("survey-job", "student");
      this.type("survey-purpose", "photos");
      this.click("survey-continue");
    } else if (screen === "pii") {
      this.click("pii-continue");
    }
  }
};
