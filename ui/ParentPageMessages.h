#pragma once

#include <string>

// Which of the page's messages belong to the unelevated parent, the process
// that shows the page. The parent hands the others to the elevated child
// while the child runs the workflow's current state; the elevated child
// takes only those, since a message that belongs to the parent would make
// root act on what the user chose (open a file or web address as root, run
// the parent's screens).
class ParentPageMessages {
 public:
  // Handled in the parent whatever the workflow's state: the links, the
  // carousel and the text message, and those whose work needs the user's own
  // process (opening the user's files and browser, the folder chooser on the
  // window).
  static bool StayInParent(const std::string& name);
  // Never the elevated child's to act on: those that stay in the parent,
  // those the windowed mediator answers itself, and the answers to the
  // screens that only the parent's states show (welcome, test app, survey,
  // personal-data notice).
  static bool BelongToParent(const std::string& name);
};
