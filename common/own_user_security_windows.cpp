#include "common/own_user_security_windows.h"

#include <sddl.h>

#include "common/unique_handle_windows.h"

namespace molvera {

bool OwnUserOnly::Init(DWORD access) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  UniqueKernelHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  user_.resize(size);
  if (!GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size)) return false;
  PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return false;
  const UniqueLocalMemory text_owner(text);
  sid_text_ = text;
  acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid));
  ACL* acl = reinterpret_cast<ACL*>(acl_.data());
  const bool made = InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
                    AddAccessAllowedAce(acl, ACL_REVISION, access, sid) &&
                    InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
                    SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
  if (!made) sid_text_.clear();
  return made;
}

}  // namespace molvera
