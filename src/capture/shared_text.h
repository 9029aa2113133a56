// SPDX-License-Identifier: GPL-3.0-or-later
// A string that one thread writes while another reads it: every read takes
// a whole copy, every write replaces the whole text, under a lock that is
// never held while calling anything else.
#pragma once

#include <mutex>
#include <ostream>
#include <string>

namespace lumora::capture {

class SharedText {
public:
  SharedText() = default;
  explicit SharedText(const char* text) : text_(text) {}
  SharedText(const SharedText&) = delete;
  SharedText& operator=(const SharedText&) = delete;

  SharedText& operator=(std::string text) {
    std::lock_guard<std::mutex> g(m_);
    text_.swap(text);
    return *this;
  }
  SharedText& operator=(const char* text) { return *this = std::string(text); }
  std::string get() const {
    std::lock_guard<std::mutex> g(m_);
    return text_;
  }
  operator std::string() const { return get(); }  // NOLINT: read like a string

  friend bool operator==(const SharedText& a, const std::string& b) { return a.get() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.get() == b; }
  friend std::string operator+(const std::string& a, const SharedText& b) { return a + b.get(); }
  friend std::string operator+(const char* a, const SharedText& b) { return a + b.get(); }
  friend std::string operator+(const SharedText& a, const std::string& b) { return a.get() + b; }
  friend std::string operator+(const SharedText& a, const char* b) { return a.get() + b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& t) { return out << t.get(); }

private:
  mutable std::mutex m_;
  std::string text_;
};

}  // namespace lumora::capture
