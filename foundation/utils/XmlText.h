#pragma once

#include <string>

// Text as XML character data.
namespace XmlText {

// Appends `text` with markup escaped; a carriage return is written as a
// reference so that it survives line-end normalisation, and bytes XML cannot
// hold become U+FFFD.
void AppendEscaped(const std::string& text, std::string& out);
std::string Escaped(const std::string& text);

}  // namespace XmlText
