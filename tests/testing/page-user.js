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
    } else if (alert === "alert-quit") {
      this.click("quit-yes");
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

// What the person saw goes with the page's state: every whole percent the
// bar showed since the script came (a look every 100 ms misses quick
// steps), and on an error alert its title, text and code and the buttons it
// offers.
(function () {
  var pageState = window.installerPageState;
  var fromNative = window.messageFromNative;
  if (typeof pageState !== "function" || typeof fromNative !== "function") return;
  var percents = [];
  window.messageFromNative = function (name, data) {
    fromNative(name, data);
    if (name !== "updateProgress") return;
    var percent = document.getElementById("progress").getAttribute("aria-valuenow");
    if (percents[percents.length - 1] !== percent) percents.push(percent);
  };
  window.installerPageState = function () {
    var state = pageState();
    state.percents = percents.slice();
    if (state.alert === "alert-error") {
      var text = function (id) { return document.getElementById(id).textContent; };
      state.errorTitle = text("error-title");
      state.errorText = text("error-text");
      state.errorCode = text("error-code");
      state.errorButtons = Array.prototype.filter.call(
          document.querySelectorAll("#alert-error button"),
          function (button) { return !button.hidden; }).map(function (button) { return button.id; });
    }
    return state;
  };
})();
