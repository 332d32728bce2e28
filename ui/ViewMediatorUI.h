#pragma once

#include <json/value.h>

#include <string>

#include "ui/ViewMediatorBase.h"

// The view mediator of the windowed, unelevated process: the HTML page, its
// window and the page dictionary of localized texts. No page is shown:
// messages to and from it are logged and dropped.
class ViewMediatorUI : public ViewMediatorBase {
 public:
  // The process's argument count and vector; `neighbours` outlives the mediator.
  ViewMediatorUI(ViewMediatorNeighbours& neighbours, int argc, char** argv);
  ~ViewMediatorUI() override;

  void sendMessageToView(const std::string& name, const std::string& data) override;
  void receiveMessageFromView(const std::string& name, const std::string& data) override;
  // The dictionary's "message" text for `key` (names matched without regard
  // to ASCII case); "" when the key, its object or its text is missing.
  std::string getLocalizedString(const std::string& key) override;

  // The dictionary's JSON text; "" until one was loaded.
  const std::string& dictionaryText() const { return dictionaryText_; }

 private:
  friend void LoadLocalizedDictionaryFromFolder(ViewMediatorUI& mediator, std::string& locale,
                                                const std::string& folder);

  std::string dictionaryText_;
  Json::Value dictionary_;  // an object, or null when nothing was loaded
};

// Loads "<locale>.json" from the bundle's resource folder "Dictionary" as the
// page dictionary; without that file, sets `locale` to "en_US" and loads
// "en_US.json". A missing or unreadable file, or one that is not a JSON
// object, leaves the dictionary empty. Files are UTF-8, or UTF-16 with a
// byte-order mark.
void LoadLocalizedDictionary(ViewMediatorUI& mediator, std::string& locale);
// LoadLocalizedDictionary from the dictionaries in `folder`.
void LoadLocalizedDictionaryFromFolder(ViewMediatorUI& mediator, std::string& locale,
                                       const std::string& folder);

// Runs the windowed interface until the application ends and answers its
// exit code. There is no windowed interface to run: logged, 1.
int RunApplicationMain(ViewMediatorUI& mediator);
