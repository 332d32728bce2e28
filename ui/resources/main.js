// The installer's page. The program calls messageFromNative(name, data); the
// page answers through JSObject.messageFromHtml(name, data). Data is "" or a
// JSON object text; every flag in it is the text "true" or "false", except
// the welcome screen's and the quit confirmation's feedback flag (booleans).
"use strict";

(function () {
  var strings = {};        // the page dictionary: key -> {message: text}
  var applicationName = "";
  var currentScreen = "spinner";
  var openAlert = null;
  var errorData = {};
  var pathData = {};
  var cards = [];
  var cardIndex = 0;

  function $(id) { return document.getElementById(id); }

  function send(name, data) {
    if (window.JSObject && typeof window.JSObject.messageFromHtml === "function")
      window.JSObject.messageFromHtml(name, data === undefined ? "" : data);
  }
  function sendJson(name, object) { send(name, JSON.stringify(object)); }
  function log(text) { send("logMessage", String(text)); }

  function parse(data) {
    if (!data) return {};
    try {
      var value = JSON.parse(data);
      return value && typeof value === "object" ? value : {};
    } catch (e) {
      log("Unreadable data: " + e);
      return {};
    }
  }
  function flag(value) { return value === true || value === "true"; }

  // The dictionary's text for `key` with "{0}" as `param`; `fallback` when absent.
  function text(key, fallback, param) {
    var entry = strings[key];
    var value = entry && typeof entry.message === "string" ? entry.message : fallback;
    if (value === undefined || value === null) value = "";
    var p = param === undefined ? applicationName : param;
    return String(value).split("{0}").join(p);
  }

  function localize() {
    document.querySelectorAll("[data-l10n]").forEach(function (node) {
      if (!node.dataset.fallback) node.dataset.fallback = node.textContent;
      node.textContent = text(node.dataset.l10n, node.dataset.fallback);
    });
    document.querySelectorAll("[data-l10n-placeholder]").forEach(function (node) {
      if (!node.dataset.fallback) node.dataset.fallback = node.placeholder;
      node.placeholder = text(node.dataset.l10nPlaceholder, node.dataset.fallback);
    });
  }

  function showScreen(name) {
    currentScreen = name;
    document.querySelectorAll(".screen").forEach(function (node) {
      node.classList.toggle("active", node.id === "screen-" + name);
    });
    var focus = document.querySelector("#screen-" + name + " button.primary");
    if (focus && !openAlert) focus.focus();
  }

  function showAlert(id) {
    closeAlert();
    openAlert = id;
    $(id).classList.add("active");
    var focus = $(id).querySelector("button.primary:not([hidden]), input");
    if (focus) focus.focus();
  }
  function closeAlert() {
    if (openAlert) $(openAlert).classList.remove("active");
    openAlert = null;
  }

  // Program-to-page messages.
  var handlers = {
    initialize: function (d) {
      strings = d.localizationStringMap && typeof d.localizationStringMap === "object"
          ? d.localizationStringMap : {};
      applicationName = d.applicationName || "";
      document.documentElement.lang = (d.locale || "en_US").replace("_", "-");
      document.documentElement.classList.toggle("high-dpi", flag(d.isHighDpi));
      document.title = text("WindowTitle", "{0} Installer");
      localize();
      if (flag(d.isTestWorkflow)) showScreen("testApp");
    },
    showSpinnerScreen: function () { closeAlert(); showScreen("spinner"); },
    showWebSSOPollingScreen: function () { closeAlert(); showScreen("webSSOPolling"); },
    showWelcomeScreen: function (d) {
      $("welcome-sso").hidden = !flag(d.showSSOInfo);
      $("welcome-elevation").hidden = !flag(d.showElevationInfo);
      $("welcome-pii").hidden = !flag(d.showPIINotice);
      closeAlert();
      showScreen("welcome");
    },
    showSurveyScreen: function (d) {
      $("survey-common").hidden = d.surveyQuestionsAlreadyFilled === "1";
      closeAlert();
      showScreen("survey");
    },
    showPiiScreen: function () { closeAlert(); showScreen("pii"); },
    showMainScreen: function (d) {
      closeAlert();
      setupCarousel(flag(d.showCarousel), d.tarvikActionUrl || "");
      showScreen("main");
    },
    updateProgress: function (d) { updateProgress(d); },
    showErrorAlert: function (d) { showError(d); },
    showPathErrorAlert: function (d) { showPathError(d); },
    showCompatibilityErrorAlert: function (d) {
      $("compat-title").textContent = d.title || text("CompatibilityTitle", "This computer cannot run this version");
      $("compat-text").textContent = d.text || d.message || text("CompatibilityText", "Check the system requirements, or install an earlier version.");
      showAlert("alert-compatibility");
    },
    showProxyAlert: function () {
      $("proxy-password").value = "";
      showAlert("alert-proxy");
    },
    showQuitConfirmation: function (d) { showQuitConfirmation(d); },
    showQuittingScreen: function () { closeAlert(); showScreen("quitting"); },
    showLaunchingProductScreen: function () { closeAlert(); showScreen("launching"); },
    showDefaultContent: function (d) {
      $("carousel").hidden = true;
      $("default-content").hidden = false;
      sendJson("defaultContentShown", {timeOut: "false", errorURL: d.errorURL || ""});
    },
    sendSMSResponse: function (d) {
      var ok = d.status === "success";
      $("sms-result").hidden = false;
      $("sms-result").textContent = ok ? text("SmsSent", "Link sent. Check your phone.")
          : text("SmsFailed", "The link could not be sent. Check the number and try again.");
    }
  };

  function updateProgress(d) {
    var value = Math.max(0, Math.min(100, parseFloat(d.progress) || 0));
    $("progress-bar").style.width = value + "%";
    $("progress").setAttribute("aria-valuenow", String(Math.floor(value)));
    $("progress-percent").textContent = Math.floor(value) + " %";
    var min = parseInt(d.minutesLeftMin, 10) || 0;
    var max = parseInt(d.minutesLeftMax, 10) || 0;
    var left;
    if (max <= 0) left = text("Calculating", "Calculating time left…");
    else if (max <= 1) left = text("LessThanAMinute", "Less than a minute left");
    else left = text("MinutesLeft", "About {0} minutes left", min + "–" + max);
    $("minutes-left").textContent = left;
  }

  function showError(d) {
    errorData = d;
    var type = d.errorType || "ErrorGeneric";
    var param = d.errorParam || "";
    $("error-title").textContent = d.errorTitle ? text(d.errorTitle, d.errorTitle, param)
        : text(type + "Title", text("ErrorGenericTitle", "The installation could not go on"), param);
    var body = text(type, text("ErrorGeneric",
        "Something went wrong. Try again; if it keeps happening, restart your computer and run the installer again."), param);
    // Lists such as the apps in the way come after the text.
    if (flag(d.appendParamsAtEnd) && param) body += " " + param;
    $("error-text").textContent = body;
    $("error-code").textContent = d.errorCode ? text("ErrorCode", "Error code: {0}", d.errorCode) : "";
    $("error-more").hidden = !d.moreInfoLink;
    $("error-requirements").hidden = !d.systemRequirementURL;
    $("error-open").hidden = !flag(d.showOpen);
    $("error-retry").hidden = !flag(d.showRetry);
    $("error-continue").hidden = !flag(d.showContinue);
    $("error-yes").hidden = !flag(d.showYes);
    showAlert("alert-error");
  }

  function showPathError(d) {
    pathData = d;
    $("path-title").textContent = text(d.alertTitle, d.alertTitle || "");
    $("path-text").textContent = text(d.alertText, d.alertText || "", d.errorParam || "");
    $("path-location").textContent = d.installLocation || "";
    $("path-icon").hidden = !flag(d.showAlertIcon);
    $("path-retry").hidden = flag(d.incorrectLocation);
    showAlert("alert-path");
  }

  function showQuitConfirmation(d) {
    var options = Array.isArray(d.feedbackOptions) ? d.feedbackOptions : [];
    var box = $("quit-options");
    box.textContent = "";
    options.forEach(function (option, i) {
      var label = document.createElement("label");
      var input = document.createElement("input");
      input.type = "radio";
      input.name = "quit-reason";
      input.value = option;
      input.id = "quit-reason-" + i;
      label.appendChild(input);
      label.appendChild(document.createTextNode(" " + text("Feedback" + option, option)));
      box.appendChild(label);
    });
    $("quit-feedback").hidden = !(d.showQuitConfirmationFeedback === true && options.length > 0);
    send("overrideCrossButtonState", "true");
    showAlert("alert-quit");
  }

  function setupCarousel(show, firstUrl) {
    $("carousel").hidden = !show;
    $("default-content").hidden = show;
    if (!show) return;
    cards = [1, 2, 3].map(function (n) {
      return {id: "card" + n, url: n === 1 && firstUrl ? firstUrl : "",
              title: text("Card" + n + "Title", ["Keep apps up to date", "Free images", "Work on the go"][n - 1]),
              body: text("Card" + n + "Text", ["The desktop app installs updates for you.",
                  "Search a library of free images.", "Get the mobile app on your phone."][n - 1])};
    });
    var dots = $("dots");
    dots.textContent = "";
    cards.forEach(function (card, i) {
      var dot = document.createElement("button");
      dot.type = "button";
      dot.setAttribute("role", "tab");
      dot.setAttribute("aria-label", card.title);
      dot.addEventListener("click", function () {
        sendJson("carouselDotClicked", {index: String(i), cardID: card.id});
        showCard(i);
      });
      dots.appendChild(dot);
    });
    showCard(0);
    send("carouselLoadComplete", "");
  }

  function showCard(i) {
    cardIndex = i;
    var card = cards[i];
    $("card-title").textContent = card.title;
    $("card-text").textContent = card.body;
    $("card-more").hidden = !card.url;
    Array.prototype.forEach.call($("dots").children, function (dot, n) {
      dot.setAttribute("aria-selected", n === i ? "true" : "false");
    });
    sendJson("carouselCardDisplayed", {index: String(i), cardID: card.id});
  }

  function click(id, action) {
    $(id).addEventListener("click", function (event) {
      event.preventDefault();
      action();
    });
  }

  function wire() {
    click("welcome-continue", function () { showScreen("spinner"); send("welcomeContinueButtonClick", ""); });
    click("welcome-pii-more", function () { send("piiLearnMoreClicked", ""); });
    click("pii-more", function () { send("piiLearnMoreClicked", ""); });
    click("survey-continue", function () {
      var answers = {purpose: $("survey-purpose").value};
      if (!$("survey-common").hidden) {
        answers.skill = $("survey-skill").value;
        answers.job = $("survey-job").value;
      }
      showScreen("spinner");
      sendJson("surveyContinueButtonClicked", answers);
    });
    click("pii-continue", function () { showScreen("spinner"); send("piiContinueButtonClicked", ""); });
    click("test-signin", function () {
      sendJson("testAppContinueButtonClicked", {signInClicked: "true", environment: $("test-environment").value});
    });
    click("test-skip", function () { sendJson("testAppContinueButtonClicked", {signInClicked: "false"}); });
    click("main-cancel", function () { send("cancelButtonClicked", ""); });
    click("card-more", function () {
      var card = cards[cardIndex];
      sendJson("learnMoreClicked", {url: card.url, index: String(cardIndex), cardID: card.id});
    });
    $("search").addEventListener("submit", function (event) {
      event.preventDefault();
      var query = $("search-query").value.trim();
      if (query) sendJson("searchMirelInBrowser", {url: "", index: String(cardIndex), cardID: "search",
          isAuthenticationRequired: "false", type: "mirel", searchQuery: query});
    });
    $("sms").addEventListener("submit", function (event) {
      event.preventDefault();
      var phone = $("sms-phone").value.trim();
      if (phone) sendJson("sendSMS", {phoneNumber: phone, mobileApp: "companion"});
    });
    click("error-quit", function () { closeAlert(); send("cancelButtonClicked", ""); });
    click("error-retry", function () { closeAlert(); showScreen("spinner"); send("retryClicked", ""); });
    click("error-continue", function () { closeAlert(); send("retryClicked", ""); });
    click("error-yes", function () { closeAlert(); send("retryClicked", ""); });
    click("error-open", function () {
      send("openurl", errorData.systemRequirementURL || errorData.moreInfoLink || "");
    });
    click("error-more", function () { send("openurl", errorData.moreInfoLink || ""); });
    click("error-requirements", function () { send("openurl", errorData.systemRequirementURL || ""); });
    $("proxy-form").addEventListener("submit", function (event) {
      event.preventDefault();
      var user = $("proxy-user").value;
      var password = $("proxy-password").value;
      $("proxy-password").value = "";
      closeAlert();
      sendJson("proxyAlertLoginButtonClicked", {userName: user, password: password,
          rememberMe: $("proxy-remember").checked ? "true" : "false"});
    });
    click("proxy-cancel", function () { closeAlert(); send("cancelButtonClicked", ""); });
    click("path-cancel", function () { closeAlert(); send("cancelButtonClicked", ""); });
    click("path-change", function () {
      sendJson("locationChangeClicked", {alertTitle: pathData.alertTitle || "",
          alertText: pathData.alertText || "", errorParam: pathData.errorParam || ""});
    });
    click("path-retry", function () { closeAlert(); send("locationRetryClicked", ""); });
    click("path-location", function () {
      if (pathData.installLocation) send("openFileURL", pathData.installLocation);
    });
    click("compat-quit", function () { closeAlert(); send("cancelButtonClicked", ""); });
    click("compat-continue", function () { closeAlert(); send("retryClicked", ""); });
    click("quit-yes", function () {
      var chosen = document.querySelector("input[name=quit-reason]:checked");
      closeAlert();
      send("overrideCrossButtonState", "false");
      send("quitConfirmationYesClicked", chosen ? chosen.value : "");
    });
    click("quit-no", function () {
      closeAlert();
      send("overrideCrossButtonState", "false");
      send("quitConfirmationNoClicked", "");
    });
    document.addEventListener("keydown", function (event) {
      if (event.key === "Escape" && openAlert === "alert-quit") $("quit-no").click();
    });
  }

  window.messageFromNative = function (name, data) {
    var handler = handlers[name];
    if (!handler) {
      log("Unknown message from the installer: " + name);
      return;
    }
    try {
      handler(parse(data));
    } catch (e) {
      log("Failed to show " + name + ": " + e);
    }
  };

  // What the page shows now, for whoever tests it.
  window.installerPageState = function () {
    return {screen: currentScreen, alert: openAlert,
            progress: $("progress").getAttribute("aria-valuenow"),
            minutesLeft: $("minutes-left").textContent};
  };

  function start() {
    wire();
    send("documentReady", "");
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
