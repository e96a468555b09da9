// An environment variable read wide, as Windows keeps it: for the engine's
// PATH look-up and the fake ping's plan.
#pragma once

#include <windows.h>

#include <string>

// The value of the variable `name`, empty when it is unset.
inline std::wstring environment_value(const wchar_t* name) {
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return value;
}
