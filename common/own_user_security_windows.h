// Objects for the installer's own account alone: the security descriptor of
// the output pipe and of the named objects that stand for one installation of
// this account, and the account's SID as text for their names.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace molvera {

// A security descriptor whose DACL grants the process's own user (the token's
// user, elevated or not) `access` and nobody else anything. The object keeps
// what the descriptor points to: it must outlive every use of descriptor().
class OwnUserOnly {
 public:
  // False, with the reason in GetLastError, when it cannot be made.
  bool Init(DWORD access);

  SECURITY_DESCRIPTOR* descriptor() { return &descriptor_; }
  // The user's SID as text ("S-1-5-21-..."); "" before a successful Init.
  const std::wstring& sid_text() const { return sid_text_; }

 private:
  std::vector<unsigned char> user_;  // TOKEN_USER and its SID; 8-byte aligned by the allocator
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  std::wstring sid_text_;
};

}  // namespace molvera
