#pragma once

#include <string>

// The interface between the workflow and whatever shows it: the HTML page
// (ViewMediatorUI) or nothing (ViewMediatorSilent). Owned by the application
// context, which creates one during its initialisation and deletes it through
// the virtual destructor. Takes no lock.
class ViewMediatorBase {
 public:
  virtual ~ViewMediatorBase();
  ViewMediatorBase(const ViewMediatorBase&) = delete;
  ViewMediatorBase& operator=(const ViewMediatorBase&) = delete;

  // A program-to-page message: its name and JSON data ("" for none).
  virtual void sendMessageToView(const std::string& name, const std::string& data) = 0;
  // A page-to-program message.
  virtual void receiveMessageFromView(const std::string& name, const std::string& data) = 0;
  virtual void quit();
  virtual void showSignIn();
  // The page dictionary's text for `key`; "" here.
  virtual std::string getLocalizedString(const std::string& key);
  virtual void showWindow(const std::string& title);
  virtual void hideWindow();
  virtual void setProxyCredentials(const std::string& user, const std::string& password);

 protected:
  ViewMediatorBase();
};
