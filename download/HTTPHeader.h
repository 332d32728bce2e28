#pragma once

#include <string>

// One extra request header.
struct HTTPHeader {
  std::string headerName;
  std::string headerValue;
};
