#include "platform/listen_address.hpp"
#include "platform/platform.hpp"
#include "platform/windows_text.hpp"

#include "shortcut.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <mutex>

namespace velmora::launcher::platform {

namespace fs = std::filesystem;

std::string os_error_text(int code)
{
    wchar_t* buffer = nullptr;
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(buffer, length) : L"Unknown error";
    if (buffer != nullptr)
        ::LocalFree(buffer);
    // FormatMessageW ends its messages with a line break (and often a full stop before it).
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return utf8_text(message) + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text()
{
    return os_error_text(static_cast<int>(::GetLastError()));
}

std::string path_text(fs::path const& path)
{
    return utf8_text(path.native());
}

std::string path_argument(fs::path const& path)
{
    return path_text(path);
}

fs::path path_from_utf8(std::string_view text)
{
    return fs::path(wide_text(text));
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (valid())
            ::CloseHandle(m_fd);
        m_fd = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (valid())
        ::CloseHandle(m_fd);
}

NativeHandle UniqueFd::release()
{
    return std::exchange(m_fd, no_handle);
}

std::ptrdiff_t read_pipe(UniqueFd const& pipe, char* buffer, std::size_t size)
{
    DWORD count = 0;
    if (::ReadFile(pipe.get(), buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20)), &count, nullptr))
        return static_cast<std::ptrdiff_t>(count);
    // The child closed its end: the end of the stream, not a failure.
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

//---- single instance ----

// Windows has no show request: a second copy only shows the information box.
struct SingleInstanceGuard::ShowServer { };

SingleInstanceGuard::SingleInstanceGuard(UniqueFd lock, std::unique_ptr<ShowServer> server)
    : m_lock(std::move(lock))
    , m_server(std::move(server))
{
}

SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&& other) noexcept = default;

SingleInstanceGuard::~SingleInstanceGuard() = default;

void SingleInstanceGuard::serve_show_requests(std::function<std::string()>)
{
}

Result<std::optional<SingleInstanceGuard>> SingleInstanceGuard::acquire(std::string_view name)
{
    // No "Global\" prefix: one launcher per signed-in user, not per machine.
    std::wstring wide = wide_text(name);
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, wide.c_str());
    DWORD error = ::GetLastError();
    if (mutex == nullptr)
        return os_error_text(static_cast<int>(error));
    UniqueFd handle(mutex);
    if (error == ERROR_ALREADY_EXISTS)
        return std::optional<SingleInstanceGuard> {};
    return std::optional<SingleInstanceGuard>(SingleInstanceGuard(std::move(handle), nullptr));
}

std::optional<std::string> ask_running_copy_to_show(std::string_view, std::chrono::milliseconds)
{
    return std::nullopt;
}

//---- the signals that end the launcher ----

namespace {

std::mutex g_console_mutex;
std::function<void(int)> g_on_end; // guarded by g_console_mutex

// Installed once and never removed. It swallows Ctrl+C and Ctrl+Break: the
// launcher attaches to the server's console for a moment to send it one
// (ChildProcess::request_stop), and must not end itself with it. Unlike
// SetConsoleCtrlHandler(nullptr, TRUE) this is not inherited by the server.
BOOL WINAPI console_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    std::function<void(int)> on_end;
    {
        std::lock_guard lock(g_console_mutex);
        on_end = g_on_end;
    }
    if (on_end)
        on_end(static_cast<int>(event));
    return TRUE;
}

void install_console_handler()
{
    static std::once_flag once;
    std::call_once(once, [] { ::SetConsoleCtrlHandler(console_event, TRUE); });
}

} // namespace

EndSignals::EndSignals()
{
    install_console_handler();
}

EndSignals::~EndSignals()
{
    std::lock_guard lock(g_console_mutex);
    g_on_end = nullptr;
}

void EndSignals::watch(std::function<void(int)> on_signal)
{
    // A closed console, a logoff or a shutdown (a GUI program sees these only
    // when it was started from a console).
    std::lock_guard lock(g_console_mutex);
    g_on_end = std::move(on_signal);
}

//---- the end of the desktop session ----

namespace {

std::function<void()> g_on_session_end; // window thread only

} // namespace

void set_session_end_handler(std::function<void()> handler)
{
    g_on_session_end = std::move(handler);
}

void end_session()
{
    if (g_on_session_end)
        g_on_session_end();
}

//---- folders and environment ----

std::optional<std::string> environment_variable(char const* name)
{
    std::wstring wide_name = wide_text(name);
    ::SetLastError(ERROR_SUCCESS);
    DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0)
        return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>(std::string());
    std::wstring value(size, L'\0');
    DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(length);
    return utf8_text(value);
}

std::optional<fs::path> environment_path(char const* name)
{
    std::wstring wide_name = wide_text(name);
    ::SetLastError(ERROR_SUCCESS);
    DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0)
        return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<fs::path>(fs::path());
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
    return fs::path(value);
}

namespace {

std::optional<fs::path> known_folder(KNOWNFOLDERID const& id)
{
    wchar_t* buffer = nullptr;
    HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &buffer);
    std::optional<fs::path> folder;
    if (result == S_OK && buffer != nullptr)
        folder = fs::path(buffer);
    // Released on failure too: the call may hand back a buffer either way.
    ::CoTaskMemFree(buffer);
    return folder;
}

} // namespace

std::optional<fs::path> settings_folder()
{
    return known_folder(FOLDERID_RoamingAppData);
}

std::optional<fs::path> user_data_folder()
{
    return known_folder(FOLDERID_RoamingAppData);
}

std::optional<fs::path> desktop_folder()
{
    return known_folder(FOLDERID_Desktop);
}

Result<fs::path> current_exe()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return last_error_text();
        if (length < buffer.size()) {
            buffer.resize(length);
            return fs::path(buffer);
        }
        if (buffer.size() >= 32768)
            return os_error_text(ERROR_INSUFFICIENT_BUFFER);
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

// "D:P(...)": a protected list giving this user, SYSTEM and the
// administrators full access, inherited by everything inside; nobody else
// (not the machine's other users, whom ProgramData lets read) gets in.
Result<std::wstring> private_folder_descriptor()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return last_error_text();
    UniqueFd token_handle(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return last_error_text();
    wchar_t* sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
        return last_error_text();
    std::wstring descriptor = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    ::LocalFree(sid);
    return descriptor;
}

} // namespace

Result<void> create_private_directories(fs::path const& path)
{
    auto descriptor_text = TRY(private_folder_descriptor());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor_text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return last_error_text();
    SECURITY_ATTRIBUTES attributes { sizeof attributes, descriptor, FALSE };
    Result<void> result;
    fs::path so_far;
    for (auto const& component : path) {
        so_far /= component;
        if (component.empty() || so_far == so_far.root_path() || component == so_far.root_name() || component == so_far.root_directory())
            continue;
        if (::CreateDirectoryW(so_far.c_str(), &attributes))
            continue;
        DWORD error = ::GetLastError();
        DWORD found = ::GetFileAttributesW(so_far.c_str());
        if (error == ERROR_ALREADY_EXISTS && found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) != 0)
            continue;
        result = os_error_text(static_cast<int>(error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error));
        break;
    }
    ::LocalFree(descriptor);
    return result;
}

//---- processes ----

ChildProcess::~ChildProcess() = default;

void ChildProcess::request_stop()
{
    // Ctrl+C reaches a process only through its console: borrow the
    // server's for a moment (ours is none: the launcher is a GUI program).
    install_console_handler();
    std::lock_guard lock(g_console_mutex);
    ::FreeConsole();
    if (::AttachConsole(m_pid)) {
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        ::FreeConsole();
    }
}

void ChildProcess::kill()
{
    (void)::TerminateProcess(m_handle.get(), 1);
}

Result<std::variant<ChildProcess::Running, ChildProcess::Exited>> ChildProcess::check_exit()
{
    DWORD waited = ::WaitForSingleObject(m_handle.get(), 0);
    if (waited == WAIT_TIMEOUT)
        return Running {};
    if (waited != WAIT_OBJECT_0)
        return last_error_text();
    DWORD code = 0;
    if (!::GetExitCodeProcess(m_handle.get(), &code))
        return last_error_text();
    return Exited { static_cast<std::int32_t>(code) };
}

Result<std::optional<ChildProcess::Exited>> ChildProcess::wait_exit(std::chrono::milliseconds limit)
{
    auto ms = std::clamp<long long>(limit.count(), 0, INFINITE - 1);
    DWORD waited = ::WaitForSingleObject(m_handle.get(), static_cast<DWORD>(ms));
    if (waited == WAIT_TIMEOUT)
        return std::optional<Exited> {};
    auto status = TRY(check_exit());
    if (auto const* exited = std::get_if<Exited>(&status))
        return std::optional<Exited>(*exited);
    return std::optional<Exited> {};
}

namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// The child's end is inheritable, ours is not.
Result<Pipe> make_pipe()
{
    SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, &inherit, 0))
        return last_error_text();
    Pipe pipe { UniqueFd(read), UniqueFd(write) };
    if (!::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0))
        return last_error_text();
    return pipe;
}

// The job of the children tied to the launcher: closed only when the
// launcher ends (however it ends), and closing it ends them.
HANDLE tied_children_job()
{
    static HANDLE job = [] {
        HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
        if (made != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            ::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        return made;
    }();
    return job;
}

} // namespace

Result<SpawnedChild> spawn(fs::path const& program, std::vector<std::string> const& args, Output output, Lifetime lifetime)
{
    std::optional<Pipe> out;
    std::optional<Pipe> err;
    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof startup;
    std::vector<HANDLE> inherited;
    if (output == Output::Capture) {
        out = TRY(make_pipe());
        err = TRY(make_pipe());
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.StartupInfo.hStdOutput = out->write.get();
        startup.StartupInfo.hStdError = err->write.get();
        inherited = { out->write.get(), err->write.get() };
        DWORD flags = 0;
        HANDLE input = startup.StartupInfo.hStdInput;
        if (input != nullptr && input != INVALID_HANDLE_VALUE && ::GetHandleInformation(input, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0)
            inherited.push_back(input);
    }

    // Only the pipes cross over: not the single-instance mutex, not the
    // pipes of another child being started at the same moment.
    std::vector<unsigned char> attribute_buffer;
    if (!inherited.empty()) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attribute_buffer.resize(size);
        startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
        if (!::InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size)
            || !::UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                inherited.size() * sizeof(HANDLE), nullptr, nullptr))
            return last_error_text();
    }
    struct AttributeListEnd {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListEnd()
        {
            if (list != nullptr)
                ::DeleteProcThreadAttributeList(list);
        }
    } attribute_list_end { startup.lpAttributeList };

    std::wstring command_line = wide_text(windows_command_line(path_text(program), args));
    // The server runs without a console window of its own (it still gets a
    // console, through which a stop sends it Ctrl+C); tied children start
    // suspended until they are in the launcher's job.
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
    if (lifetime == Lifetime::TiedToLauncher)
        flags |= CREATE_NO_WINDOW | CREATE_SUSPENDED;
    PROCESS_INFORMATION info {};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE, flags, nullptr, nullptr,
            &startup.StartupInfo, &info))
        return last_error_text();
    UniqueFd process(info.hProcess);
    UniqueFd thread(info.hThread);
    if (lifetime == Lifetime::TiedToLauncher) {
        HANDLE job = tied_children_job();
        if (job == nullptr || !::AssignProcessToJobObject(job, process.get())) {
            std::string error = last_error_text();
            ::TerminateProcess(process.get(), 1);
            return error;
        }
        ::ResumeThread(thread.get());
    }

    SpawnedChild child;
    child.process = std::make_unique<ChildProcess>(static_cast<std::uint32_t>(info.dwProcessId), std::move(process));
    if (out) {
        // Our copies of the write ends go with `out` and `err`, or the readers never see the end.
        child.stdout_read = std::move(out->read);
        child.stderr_read = std::move(err->read);
    }
    return child;
}

std::optional<fs::path> find_program(std::wstring name)
{
    if (fs::path(name).extension().empty())
        name += L".exe";
    std::vector<fs::path> folders;
    if (auto exe = current_exe())
        folders.push_back(exe->parent_path());
    wchar_t buffer[MAX_PATH];
    if (UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH); length > 0 && length < MAX_PATH)
        folders.emplace_back(std::wstring(buffer, length));
    if (UINT length = ::GetWindowsDirectoryW(buffer, MAX_PATH); length > 0 && length < MAX_PATH)
        folders.emplace_back(std::wstring(buffer, length));
    if (auto path = environment_path("PATH")) {
        std::wstring list = path->native();
        for (std::size_t start = 0; start <= list.size();) {
            auto end = std::min(list.find(L';', start), list.size());
            if (end > start)
                folders.emplace_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    for (auto const& folder : folders) {
        fs::path candidate = folder / name;
        DWORD found = ::GetFileAttributesW(candidate.c_str());
        if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return candidate;
    }
    return std::nullopt;
}

Result<void> open_folder(fs::path const& folder)
{
    // Explorer from the Windows folder, never one found first beside the
    // launcher; the folder absolute, so a name like "-x" is a path to it.
    wchar_t windows[MAX_PATH];
    UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return last_error_text();
    fs::path explorer = fs::path(std::wstring(windows, length)) / L"explorer.exe";
    std::error_code ignored;
    fs::path absolute = fs::absolute(folder, ignored);
    if (absolute.empty())
        absolute = folder;
    auto child = TRY(spawn(explorer, { path_argument(absolute.make_preferred()) }, Output::Inherit));
    // Not waited for; its handles go at once.
    return {};
}

//---- who listens on an address ----

namespace {

// A local address answers at once; the limit only guards an address that is
// not on this machine, where the server will fail on its own.
constexpr long connect_limit_us = 300'000;

bool accepts_connections(ParsedAddress const& parsed)
{
    static bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        return false;
    SOCKET fd = ::socket(parsed.address.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET)
        return false;
    u_long non_blocking = 1;
    ::ioctlsocket(fd, FIONBIO, &non_blocking);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr const*>(&parsed.address), parsed.length) == 0;
    if (!connected && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(fd, &writable);
        FD_SET(fd, &failed);
        timeval limit { 0, connect_limit_us };
        connected = ::select(0, nullptr, &writable, &failed, &limit) == 1 && FD_ISSET(fd, &writable);
    }
    ::closesocket(fd);
    return connected;
}

std::optional<std::uint32_t> listening_pid(ParsedAddress const& parsed)
{
    ULONG family = parsed.address.ss_family;
    std::vector<unsigned char> table(16 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG size = static_cast<ULONG>(table.size());
        DWORD result = ::GetExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == ERROR_INSUFFICIENT_BUFFER) {
            table.resize(size);
            continue;
        }
        if (result != NO_ERROR)
            return std::nullopt;
        if (family == AF_INET) {
            auto const* rows = reinterpret_cast<MIB_TCPTABLE_OWNER_PID const*>(table.data());
            for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
                if (ntohs(static_cast<u_short>(rows->table[i].dwLocalPort)) == parsed.port)
                    return rows->table[i].dwOwningPid;
            }
        } else {
            auto const* rows = reinterpret_cast<MIB_TCP6TABLE_OWNER_PID const*>(table.data());
            for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
                if (ntohs(static_cast<u_short>(rows->table[i].dwLocalPort)) == parsed.port)
                    return rows->table[i].dwOwningPid;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<Listener> find_listener(std::string const& bind)
{
    auto parsed = parse_bind(bind);
    if (!parsed || !accepts_connections(*parsed))
        return std::nullopt;
    Listener listener;
    auto pid = listening_pid(*parsed);
    if (!pid)
        return listener;
    // Only a process this user may look at is named, as on Linux.
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
    if (process == nullptr)
        return listener;
    UniqueFd handle(process);
    wchar_t name[MAX_PATH];
    DWORD length = MAX_PATH;
    listener.pid = *pid;
    if (::QueryFullProcessImageNameW(process, 0, name, &length))
        listener.name = path_text(fs::path(std::wstring(name, length)).filename());
    return listener;
}

//---- message box ----

void show_information_box(std::string const& caption, std::string const& text)
{
    std::wstring wide_caption = wide_text(caption);
    std::wstring wide_body = wide_text(text);
    ::MessageBoxW(nullptr, wide_body.c_str(), wide_caption.c_str(), MB_OK | MB_ICONINFORMATION);
}

} // namespace velmora::launcher::platform
