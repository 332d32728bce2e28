#pragma once

#include <string>

class ViewMediatorBase;
class ViewMediatorNeighbours;

// The page's offer to text the user a link to a mobile application: asks the
// maker's notification service to send the text message and tells the page
// the outcome with "sendSMSResponse".
//
// Threads: the page-message handler's, synchronously.
class SmsLinkRequest {
 public:
  // "sendSMS" with its JSON `data` (the phone number and the mobile
  // application). Blocks for up to 60 s.
  static void Send(ViewMediatorBase& mediator, ViewMediatorNeighbours& app,
                   const std::string& data);
};
