// printf-style formatting with the three verbs the program uses:
//   %s  a string,  %d  an integer,  %v  a value's default text,  %%  a percent sign.
// A verb without a matching argument is written as "%!v(FALTA)"; surplus
// arguments are ignored. Nothing here can fail or throw.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/error.h"

namespace molvera {

class FormatArg {
 public:
  FormatArg(std::string_view text) : text_(text), is_number_(false) {}
  FormatArg(const std::string& text) : text_(text), is_number_(false) {}
  FormatArg(const char* text) : text_(text ? text : ""), is_number_(false) {}
  FormatArg(const Error& error) : text_(error.message), is_number_(false) {}
  FormatArg(int value) : number_(value), is_number_(true) {}
  FormatArg(long value) : number_(value), is_number_(true) {}
  FormatArg(long long value) : number_(value), is_number_(true) {}
  FormatArg(unsigned value) : number_(static_cast<long long>(value)), is_number_(true) {}
  FormatArg(unsigned long value) : number_(static_cast<long long>(value)), is_number_(true) {}
  FormatArg(unsigned long long value) : number_(static_cast<long long>(value)), is_number_(true) {}

  void AppendTo(std::string& out) const;

 private:
  std::string_view text_;
  long long number_ = 0;
  bool is_number_;
};

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatList(format, {FormatArg(args)...});
}

}  // namespace molvera
