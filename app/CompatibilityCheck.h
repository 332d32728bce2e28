#pragma once

// Checks the product's system requirements with the server's script.
// Owned by the application context, which creates it at construction and
// deletes it at destruction.
class CompatibilityCheck {
 public:
  CompatibilityCheck();
  ~CompatibilityCheck();
  CompatibilityCheck(const CompatibilityCheck&) = delete;
  CompatibilityCheck& operator=(const CompatibilityCheck&) = delete;
};
