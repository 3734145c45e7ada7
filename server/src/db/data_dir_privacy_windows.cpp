#include "db/data_dir_privacy.hpp"

#include <windows.h>

#include <accctrl.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace velmora {

// Windows has no umask: what the server creates inherits the access list of
// the data folder, which repair_data_dir_privacy() keeps private.
void make_created_files_private() { }

namespace {

struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// The server's own account, from its process token; empty when unreadable.
std::vector<unsigned char> own_account()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    bool read = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!read)
        return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<unsigned char> copy(::GetLengthSid(sid));
    ::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

// "D:P(...)": a protected list (nothing inherited from the folder above)
// giving the server's account, SYSTEM and the administrators full access,
// inherited by everything inside; nobody else (not the machine's other
// users, whom ProgramData lets read) gets in. The launcher makes the folder
// with the same list.
std::wstring private_folder_descriptor(PSID account)
{
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(account, &text))
        return {};
    std::wstring descriptor = L"D:P(A;OICI;FA;;;" + std::wstring(text) + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    ::LocalFree(text);
    return descriptor;
}

bool is_one_of_the_owners(PSID sid, PSID account)
{
    if (::EqualSid(sid, account))
        return true;
    return ::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// Whether the folder's list is protected and lets in nobody but the owners.
bool is_private(std::wstring const& folder, PSID account)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    std::unique_ptr<void, LocalFreer> owned(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!dacl || !::GetSecurityDescriptorControl(descriptor, &control, &revision) || (control & SE_DACL_PROTECTED) == 0)
        return false;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!::GetAce(dacl, index, &entry))
            return false;
        auto const* header = static_cast<ACE_HEADER const*>(entry);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (!is_one_of_the_owners(reinterpret_cast<PSID>(&allowed->SidStart), account))
            return false;
    }
    return true;
}

} // namespace

// The folder's list is set again when it lets in anyone else or inherits
// from the folder above; the entries inside take the owners' entries from
// it (an entry's own extra grants stay: Windows keeps explicit entries).
PrivacyRepair repair_data_dir_privacy(std::filesystem::path const& data_dir)
{
    PrivacyRepair repair;
    auto account = own_account();
    if (account.empty()) {
        repair.failed.push_back(".");
        return repair;
    }
    std::error_code ignored;
    auto const folder = std::filesystem::absolute(data_dir, ignored).make_preferred().native();
    if (is_private(folder, account.data()))
        return repair;
    auto const text = private_folder_descriptor(account.data());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (text.empty() || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        repair.failed.push_back(".");
        return repair;
    }
    std::unique_ptr<void, LocalFreer> owned(descriptor);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    bool set = ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present
        && ::SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr)
            == ERROR_SUCCESS;
    (set ? repair.repaired : repair.failed).push_back(".");
    return repair;
}

} // namespace velmora
