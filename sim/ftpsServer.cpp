// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ftpsServer.h"

#include "faultTable.h"
#include "firmwareImage.h"
#include "services.h"
#include "tlsStream.h"
#include "userAccounts.h"

#include "ostrel/common/timing.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel::sim {

namespace {

using namespace std::chrono_literals;

// Plays a device's FTP service on one control connection: FtpsSession reads a line at a time,
// finds its verb in kCommands and calls the handler, whose false return ends the session. The
// commands build on each other: AUTH switches the control stream to TLS, USER and PASS need that,
// PROT needs PBSZ, and a transfer needs PROT P and a port opened by PASV or EPSV. STOR and the
// listings then take one data connection through acceptData. Files live in the device's JSON
// state, keyed by their resolved path, as the summary UploadDigest makes of the bytes.
constexpr std::size_t kMaxCommandLine = 1024;
constexpr std::size_t kKeptTextLimit = 64 * 1024; // files under "conf" keep their text up to this
constexpr const char* kFirmwareName = "Quorvex.FW";
constexpr const char* kConfFolder = "conf";
constexpr auto kIdleLimit = 300s;
// Applies twice per transfer: to the wait for the client to connect, then to the accepted socket.
constexpr auto kDataLimit = 60s;

using Path = std::vector<std::string>;

std::string upperCase(std::string text)
{
    // The lambda takes unsigned char because std::toupper is undefined for the negative values a
    // plain char can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Accepts printable ASCII names of 1 to 128 bytes without either slash, so names can be joined
// with "/" into a state key and split again without doubt.
bool validName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.size() <= 128 &&
           std::all_of(name.begin(), name.end(), [](unsigned char c) {
               return c >= 0x20 && c < 0x7f && c != '/' && c != '\\';
           });
}

// `path` against the working folder `cwd`; nothing when it climbs above the root or
// holds a name the device does not allow.
std::optional<Path> resolve(const Path& cwd, const std::string& path)
{
    Path parts = path.starts_with("/") ? Path{} : cwd;
    std::size_t start = 0;
    // The bound is <= so that an empty path and the piece after a final slash take a turn too;
    // both are empty and skipped. With cwd {conf}, "../a//b" gives {a, b}.
    while (start <= path.size()) {
        std::size_t end = std::min(path.find('/', start), path.size());
        std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        // Going up works on the names alone: from the login folder, "x/.." resolves to the login
        // folder even when there is no x.
        if (part == "..") {
            if (parts.empty())
                return std::nullopt;
            parts.pop_back();
        } else if (validName(part)) {
            parts.push_back(part);
        } else {
            return std::nullopt;
        }
    }
    return parts;
}

// Gives the key used in the state's "files": {conf, a.txt} becomes "conf/a.txt", without a leading
// slash, and the login folder becomes the empty string.
std::string joined(const Path& path)
{
    std::string text;
    for (const auto& part : path)
        text += (text.empty() ? "" : "/") + part;
    return text;
}

// Puts an empty object in place when the member is missing or of another type, so callers can
// index it or iterate at once. Even a mere lookup may therefore write to the state.
Json& objectMember(Json& object, const char* name)
{
    Json& value = object[name];
    if (!value.is_object())
        value = Json::object();
    return value;
}

// A folder exists when MKD made it or a stored file lies in it.
bool folderExists(Json& state, const std::string& name)
{
    // Indexing adds a null "directories" when there is none, hence the is_array check.
    const Json& made = objectMember(state, "ftps")["directories"];
    if (made.is_array() && std::find(made.begin(), made.end(), name) != made.end())
        return true;
    // The slash in the prefix keeps a file "config.txt" from counting as a folder "conf".
    for (const auto& [key, value] : objectMember(state, "files").items())
        if (key.starts_with(name + "/"))
            return true;
    return false;
}

// A resolved path names a directory: the login folder or an existing folder in it.
bool isDirectory(SimDevice& device, const std::optional<Path>& path)
{
    if (!path)
        return false;
    if (path->empty())
        return true;
    // Folders do not nest, so a path of two or more names is never a directory.
    return path->size() == 1 &&
           device.withState([&](Json& state) { return folderExists(state, (*path)[0]); });
}

// Names in a folder ("" is the login folder), in name order.
std::vector<std::string> listFolder(Json& state, const std::string& folder)
{
    std::vector<std::string> names;
    const std::string prefix = folder.empty() ? "" : folder + "/";
    for (const auto& [key, value] : objectMember(state, "files").items()) {
        if (!key.starts_with(prefix))
            continue;
        // Only the first piece after the prefix counts: for the login folder, "conf/a.txt" gives
        // "conf", once for each file in it.
        std::string rest = key.substr(prefix.size());
        names.push_back(rest.substr(0, rest.find('/')));
    }
    // A folder made by MKD and still empty has no key in "files" to show it.
    if (folder.empty() && folderExists(state, kConfFolder))
        names.emplace_back(kConfFolder);
    // std::unique drops only neighbouring duplicates, so the sort must come first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

bool loginRefused(const Json& state)
{
    auto faults = state.find("faults");
    if (faults == state.end() || !faults->is_object())
        return false;
    auto channels = faults->find(faultName::kRefuseLogin);
    return channels != faults->end() && channels->is_array() &&
           std::find(channels->begin(), channels->end(), "ftps") != channels->end();
}

bool stallFault(const Json& state)
{
    auto faults = state.find("faults");
    return faults != state.end() && faults->is_object() &&
           faults->value(faultName::kFtpsStall, false);
}

// "ftpsSessionsBeforeRefusal": N: the next N control connections are served (counted down),
// every later one is answered 421 and closed, as by a PDU whose FTP service has stopped or
// has not started again after a reboot.
bool sessionAllowanceSpent(Json& state)
{
    auto faults = state.find("faults");
    if (faults == state.end() || !faults->is_object())
        return false;
    auto left = faults->find(faultName::kFtpsSessionsBeforeRefusal);
    if (left == faults->end() || !left->is_number_integer() || left->get<long long>() < 0)
        return false;
    if (left->get<long long>() == 0)
        return true;
    *left = left->get<long long>() - 1;
    return false;
}

// JSON strings must be UTF-8; other bytes become U+FFFD.
std::string validUtf8(const std::string& text)
{
    return Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace))
        .get<std::string>();
}

// What an upload adds up to, without keeping its bytes.
class UploadDigest
{
public:
    // Good for one upload: add() for each chunk, then entry() once, since reading the digest
    // finishes the OpenSSL context.
    explicit UploadDigest(bool keepText) : m_keepText(keepText), m_context(EVP_MD_CTX_new())
    {
        EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr);
    }
    ~UploadDigest() { EVP_MD_CTX_free(m_context); }
    // A copy would free the same context twice.
    UploadDigest(const UploadDigest&) = delete;
    UploadDigest& operator=(const UploadDigest&) = delete;

    void add(const char* data, std::size_t size)
    {
        EVP_DigestUpdate(m_context, data, size);
        m_size += size;
        // How many bytes the header prefix still lacks. The min keeps the subtraction from
        // wrapping; once m_head is full, room is 0 and nothing more is added.
        const std::size_t room = kImageHeaderLimit - std::min(kImageHeaderLimit, m_head.size());
        m_head.append(data, std::min(room, size));
        // m_size already counts this chunk, so the chunk that crosses the limit is left out whole,
        // and entry() then drops the text altogether. An upload of 65536 bytes keeps its text, one
        // of 65537 does not.
        if (m_keepText && m_size <= kKeptTextLimit)
            m_text.append(data, size);
    }

    Json entry(const std::string& path)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context, digest, &length);
        static const char* kHex = "0123456789abcdef";
        std::string hex;
        // High half first: the byte 0xa5 becomes "a5".
        for (unsigned int i = 0; i < length; ++i)
            hex += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
        Json result = {{"size", m_size}, {"sha256", hex}};
        // The full path is compared, so a file of this name inside "conf" is not read as an image.
        // Without a version in the header the entry has no "imageVersion".
        if (path == kFirmwareName)
            if (auto version = imageVersion(m_head))
                result["imageVersion"] = *version;
        if (m_keepText && m_size <= kKeptTextLimit)
            result["text"] = validUtf8(m_text);
        return result;
    }

private:
    bool m_keepText;
    EVP_MD_CTX* m_context;
    std::uintmax_t m_size = 0;
    std::string m_head;
    std::string m_text;
};

// The state of one control connection. The caller closes the descriptor; the session owns the
// streams over it and the passive listening socket.
class FtpsSession
{
public:
    FtpsSession(SimDevice& device, int fd)
        : m_device(device), m_fd(fd), m_peer(peerAddress(fd)), m_local(localAddress(fd)),
          m_stream(std::make_unique<PlainStream>(fd)),
          m_reader(std::make_unique<StreamReader>(*m_stream))
    {}
    ~FtpsSession() { closePassive(); }
    FtpsSession(const FtpsSession&) = delete;
    FtpsSession& operator=(const FtpsSession&) = delete;

    void run();

private:
    struct Command
    {
        // In upper case, as dispatch compares it with upper-cased input.
        std::string_view verb;
        // False ends the session. After an error reply a handler normally returns true, and the
        // next command is read.
        bool (FtpsSession::*handler)(const std::string& argument);
        bool needsLogin;
    };
    static const std::array<Command, 23> kCommands;

    bool reply(std::string_view text) { return m_stream->writeAll(std::string(text) + "\r\n"); }
    bool dispatch(const std::string& line);

    bool auth(const std::string& argument);
    bool user(const std::string& argument);
    bool pass(const std::string& argument);
    bool pbsz(const std::string& argument);
    bool prot(const std::string& argument);
    bool pwd(const std::string& argument);
    bool cwd(const std::string& argument);
    bool cdup(const std::string& argument);
    bool mkd(const std::string& argument);
    bool type(const std::string& argument);
    bool pasv(const std::string& argument);
    bool epsv(const std::string& argument);
    bool stor(const std::string& argument);
    bool nlst(const std::string& argument);
    bool list(const std::string& argument);
    bool syst(const std::string& argument);
    bool feat(const std::string& argument);
    bool noop(const std::string& argument);
    bool quit(const std::string& argument);
    bool opts(const std::string& argument);
    bool mode(const std::string& argument);
    bool stru(const std::string& argument);

    bool openPassive();
    void closePassive();
    // The next data connection, accepted from the control connection's peer and under
    // TLS; nullptr (after answering 425) when none came.
    std::unique_ptr<TlsStream> acceptData(int& dataFd);
    bool sendListing(const std::string& argument, bool longForm);
    void stallUntilControlEnds();

    SimDevice& m_device;
    int m_fd;
    // acceptData turns away data connections that come from another address.
    std::string m_peer;
    // Passive sockets are bound to this address, and PASV reports it.
    std::string m_local;
    // Declared before m_reader, which refers to it, so it is built first and destroyed last.
    std::unique_ptr<ByteStream> m_stream;
    std::unique_ptr<StreamReader> m_reader;
    // Made by AUTH and used again for the data connections.
    std::shared_ptr<SSL_CTX> m_context;
    bool m_tls = false;
    bool m_bufferSizeSet = false;
    // Set by PROT P and kept for the rest of the session, also across a new USER.
    bool m_protected = false;
    bool m_loggedIn = false;
    // Empty when PASS has no USER to go with.
    std::string m_user;
    // Changed only by cwd, after isDirectory has accepted the target, so it holds at most one
    // name.
    Path m_cwd;
    // -1 when no port is waiting for a client.
    int m_passiveFd = -1;
};

// The array size must match the number of rows. A larger one would leave entries with an empty
// verb and a null handler, and a blank line would match them.
const std::array<FtpsSession::Command, 23> FtpsSession::kCommands{{
    {"AUTH", &FtpsSession::auth, false}, {"USER", &FtpsSession::user, false},
    {"PASS", &FtpsSession::pass, false}, {"PBSZ", &FtpsSession::pbsz, false},
    {"PROT", &FtpsSession::prot, false}, {"SYST", &FtpsSession::syst, false},
    {"FEAT", &FtpsSession::feat, false}, {"NOOP", &FtpsSession::noop, false},
    {"QUIT", &FtpsSession::quit, false}, {"OPTS", &FtpsSession::opts, false},
    {"PWD", &FtpsSession::pwd, true},    {"XPWD", &FtpsSession::pwd, true},
    {"CWD", &FtpsSession::cwd, true},    {"CDUP", &FtpsSession::cdup, true},
    {"MKD", &FtpsSession::mkd, true},    {"TYPE", &FtpsSession::type, true},
    {"PASV", &FtpsSession::pasv, true},  {"EPSV", &FtpsSession::epsv, true},
    {"STOR", &FtpsSession::stor, true},  {"NLST", &FtpsSession::nlst, true},
    {"LIST", &FtpsSession::list, true},  {"MODE", &FtpsSession::mode, true},
    {"STRU", &FtpsSession::stru, true},
}};

void FtpsSession::run()
{
    setSocketLimit(m_fd, connectionLimit(kIdleLimit));
    if (m_device.withState(sessionAllowanceSpent)) {
        m_device.record("ftps", {{"event", "refused"}, {"peer", m_peer}});
        (void)reply("421 Service not available, closing control connection");
        return;
    }
    if (!reply("220 Ostrel PDU FTP server ready"))
        return;
    for (std::string line;;) {
        const ReadStatus status = m_reader->readLine(line, kMaxCommandLine);
        if (status == ReadStatus::TooLong) {
            (void)reply("500 Command line too long");
            return;
        }
        if (status != ReadStatus::Ok || !dispatch(line))
            return;
    }
}

bool FtpsSession::dispatch(const std::string& line)
{
    // Splits at the first space only, so "TYPE L 8" reaches type() with the argument "L 8".
    // Without a space the whole line is the verb.
    const auto space = line.find(' ');
    const std::string verb = upperCase(line.substr(0, space));
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    auto found = std::find_if(kCommands.begin(), kCommands.end(),
                              [&](const Command& command) { return command.verb == verb; });
    if (found == kCommands.end())
        return reply("502 Command not implemented");
    // The handlers do not check the login themselves, so one that needs it must say so in the
    // table.
    if (found->needsLogin && !m_loggedIn)
        return reply("530 Please log in with USER and PASS");
    return (this->*found->handler)(argument);
}

bool FtpsSession::auth(const std::string& argument)
{
    const std::string mechanism = upperCase(argument);
    if (mechanism != "TLS" && mechanism != "TLS-C" && mechanism != "SSL")
        return reply("504 AUTH " + argument + " not supported");
    if (m_tls)
        return reply("503 Already using TLS");
    // Made before the reply, so an exception here comes before the client has been told to start
    // the handshake.
    m_context = tlsServerContext(m_device);
    // This reply still goes out in plain text; the client begins the handshake once it has it.
    if (!reply("234 Proceed with negotiation"))
        return false;
    auto tls = std::make_unique<TlsStream>(m_context, m_fd);
    const bool handshake = tls->accept();
    // Recorded whether or not the handshake worked. After a failure the session ends, as neither
    // side can go back to plain text.
    recordHandshake(m_device, "ftps", m_peer, handshake);
    if (!handshake)
        return false;
    // The old reader refers to the plain stream that this assignment destroys, so it must be
    // replaced before the next read.
    m_stream = std::move(tls);
    m_reader = std::make_unique<StreamReader>(*m_stream);
    m_tls = true;
    return true;
}

bool FtpsSession::user(const std::string& argument)
{
    if (!m_tls)
        return reply("530 Use AUTH TLS before USER");
    // A new USER ends the earlier login at once, before any password has come.
    m_loggedIn = false;
    m_user = argument;
    return reply("331 Password required for " + argument);
}

bool FtpsSession::pass(const std::string& argument)
{
    // Recorded for every PASS, before any check and without the password; "tls" tells whether it
    // came encrypted.
    m_device.record("access",
                    {{"event", "password"}, {"service", "ftps"}, {"peer", m_peer}, {"tls", m_tls}});
    if (!m_tls || m_user.empty())
        return reply("503 Login with USER first");
    // With the login fault set, even a correct password is turned down.
    const bool accepted = m_device.withState([&](Json& state) {
        return !loginRefused(state) && loginAccepted(state, m_user, argument);
    });
    if (!accepted) {
        // Another try has to begin with USER again.
        m_user.clear();
        return reply("530 Login incorrect");
    }
    m_loggedIn = true;
    return reply("230 User logged in");
}

bool FtpsSession::pbsz(const std::string& argument)
{
    if (!m_tls)
        return reply("503 PBSZ needs AUTH TLS first");
    m_bufferSizeSet = true;
    // Other sizes are no error: the reply names 0 as the size in use, and PROT may follow.
    return reply(argument == "0" ? "200 PBSZ=0" : "200 PBSZ=0 (only 0 is used)");
}

// Data always travels under TLS: PROT C is refused.
bool FtpsSession::prot(const std::string& argument)
{
    if (!m_tls || !m_bufferSizeSet)
        return reply("503 PROT needs AUTH TLS and PBSZ first");
    if (upperCase(argument) != "P")
        return reply("534 Only PROT P is allowed");
    m_protected = true;
    return reply("200 Protection level set to Private");
}

bool FtpsSession::pwd(const std::string&)
{
    // joined() leaves out the leading slash, so the login folder comes out as "/".
    return reply("257 \"/" + joined(m_cwd) + "\"");
}

bool FtpsSession::cwd(const std::string& argument)
{
    auto target = resolve(m_cwd, argument);
    // isDirectory is false for an empty optional, so `target` holds a value below this check.
    if (!isDirectory(m_device, target))
        return reply("550 No such directory");
    m_cwd = *target;
    return reply("250 Directory changed to /" + joined(m_cwd));
}

bool FtpsSession::cdup(const std::string&)
{
    // In the login folder resolve() finds nothing above, so this answers 550.
    return cwd("..");
}

// The login folder takes one folder, "conf"; nothing else may be made.
bool FtpsSession::mkd(const std::string& argument)
{
    auto target = resolve(m_cwd, argument);
    // The path is compared after resolving, so from the login folder "conf", "./conf" and "/conf"
    // all work.
    if (!target || target->size() != 1 || (*target)[0] != kConfFolder)
        return reply("550 Permission denied");
    const bool made = m_device.withState([&](Json& state) {
        // Also true when only a stored file makes the folder exist; MKD then answers 550.
        if (folderExists(state, kConfFolder))
            return false;
        Json& list = objectMember(state, "ftps")["directories"];
        // folderExists has left a null here when there was no list.
        if (!list.is_array())
            list = Json::array();
        list.push_back(kConfFolder);
        return true;
    });
    if (!made)
        return reply("550 Directory exists");
    m_device.record("ftps", {{"event", "mkdir"}, {"path", kConfFolder}});
    return reply("257 \"/conf\" created");
}

bool FtpsSession::type(const std::string& argument)
{
    const std::string kind = upperCase(argument);
    // The type is checked but not remembered: uploads and listings move their bytes unchanged
    // whatever it is.
    if (kind != "I" && kind != "A" && kind != "L 8")
        return reply("504 Type not supported");
    return reply("200 Type set to " + kind);
}

bool FtpsSession::mode(const std::string& argument)
{
    return reply(upperCase(argument) == "S" ? "200 Mode S" : "504 Only mode S");
}

bool FtpsSession::stru(const std::string& argument)
{
    return reply(upperCase(argument) == "F" ? "200 Structure F" : "504 Only structure F");
}

bool FtpsSession::openPassive()
{
    // Each PASV or EPSV replaces the port of the one before, so a session has at most one open.
    closePassive();
    m_passiveFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0, so the system picks a free port, which passivePort reads back. After any
    // failure closePassive leaves -1, and a transfer then answers 425.
    if (m_passiveFd < 0 || inet_pton(AF_INET, m_local.c_str(), &address.sin_addr) != 1 ||
        ::bind(m_passiveFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_passiveFd, 1) != 0) {
        closePassive();
        return false;
    }
    return true;
}

void FtpsSession::closePassive()
{
    if (m_passiveFd >= 0)
        ::close(m_passiveFd);
    // The reset makes a second call harmless: the destructor runs this again after acceptData has
    // closed the port.
    m_passiveFd = -1;
}

int passivePort(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

bool FtpsSession::pasv(const std::string&)
{
    if (!openPassive())
        return reply("425 Cannot open a data port");
    std::string host = m_local;
    std::replace(host.begin(), host.end(), '.', ',');
    const int port = passivePort(m_passiveFd);
    // PASV carries the port as two bytes, the high one first: 50000 becomes 195,80, since 195 *
    // 256 + 80 = 50000.
    return reply("227 Entering Passive Mode (" + host + "," + std::to_string(port / 256) + "," +
                 std::to_string(port % 256) + ")");
}

bool FtpsSession::epsv(const std::string& argument)
{
    // This form opens no port and leaves one that is already open as it is.
    if (upperCase(argument) == "ALL")
        return reply("200 EPSV ALL accepted");
    if (!argument.empty() && argument != "1")
        return reply("522 Only IPv4, use (1)");
    if (!openPassive())
        return reply("425 Cannot open a data port");
    return reply("229 Entering Extended Passive Mode (|||" +
                 std::to_string(passivePort(m_passiveFd)) + "|)");
}

std::unique_ptr<TlsStream> FtpsSession::acceptData(int& dataFd)
{
    dataFd = -1;
    pollfd waiting{m_passiveFd, POLLIN, 0};
    if (m_passiveFd >= 0 &&
        ::poll(&waiting, 1, static_cast<int>(connectionLimit(kDataLimit).count())) == 1)
        dataFd = ::accept4(m_passiveFd, nullptr, nullptr, SOCK_CLOEXEC);
    // One port serves one transfer: the listening socket goes away whether or not a client came,
    // and the next transfer needs a new PASV or EPSV.
    closePassive();
    // Only the client of this session may connect to its data port.
    if (dataFd >= 0 && peerAddress(dataFd) != m_peer) {
        ::close(dataFd);
        // From here a stranger's connection is treated like a timeout and gets the same 425.
        dataFd = -1;
    }
    if (dataFd < 0) {
        (void)reply("425 No data connection");
        return nullptr;
    }
    setSocketLimit(dataFd, connectionLimit(kDataLimit));
    // The handshake is left to the caller, which must call accept() before moving data. m_context
    // is set by now: callers check m_protected, and PROT needs AUTH.
    auto stream = std::make_unique<TlsStream>(m_context, dataFd);
    stream->sendNoSessionTickets();
    return stream;
}

// The client's data connection must wait until the client gives up or the connection
// is dropped; the control connection tells when.
void FtpsSession::stallUntilControlEnds()
{
    const auto deadline = timing::Clock::now() + connectionLimit(kIdleLimit);
    pollfd control{m_fd, POLLIN, 0};
    // Wakes every second to check the deadline. Any event on the control socket ends the wait, a
    // further command as much as a hang-up, and so does an error from poll.
    while (::poll(&control, 1, 1000) == 0 && timing::Clock::now() < deadline) {
    }
}

bool FtpsSession::stor(const std::string& argument)
{
    auto target = resolve(m_cwd, argument);
    // A file goes into the login folder (but not under a folder's name) or into a folder.
    const bool placeOk = target && m_device.withState([&](Json& state) {
        // A path with no name or with more than two falls to the second branch and fails there, so
        // "conf/a/b" gets 553.
        return target->size() == 1 ? !folderExists(state, (*target)[0])
                                   : target->size() == 2 && folderExists(state, (*target)[0]);
    });
    if (!placeOk)
        return reply("553 File name not allowed");
    // The checks come before acceptData, so an upload refused here leaves an open passive port
    // usable for the next try.
    if (!m_protected)
        return reply("521 Data connections must be protected (PROT P)");
    if (m_passiveFd < 0)
        return reply("425 Use PASV or EPSV first");
    if (!reply("150 Ok to send data"))
        return false;
    int dataFd = -1;
    auto data = acceptData(dataFd);
    // acceptData has already answered 425; the session itself goes on.
    if (!data)
        return true;
    SimDevice::ConnectionGuard guard(m_device, dataFd);
    const std::string path = joined(*target);
    bool received = data->accept();
    // The fault acts after the handshake, so the client sees a connected transfer that makes no
    // progress. It gets no final reply, and the session ends.
    if (received && m_device.withState([](Json& state) { return stallFault(state); })) {
        stallUntilControlEnds();
        ::close(dataFd);
        return false;
    }
    UploadDigest digest(target->size() == 2 && (*target)[0] == kConfFolder);
    char chunk[65536];
    long n = 0;
    while (received && (n = data->readSome(chunk, sizeof chunk)) > 0)
        digest.add(chunk, static_cast<std::size_t>(n));
    // Only an end reported as 0 counts as complete; a negative n is a broken transfer. After a
    // failed handshake n is still 0, so the earlier result has to stay in the test.
    received = received && n == 0;
    data->shutdown();
    ::close(dataFd);
    if (!received)
        return reply("426 Connection closed; transfer aborted");
    Json entry = digest.entry(path);
    // Only complete uploads get here, so an aborted one leaves an earlier file of that name as it
    // was. The old entry is replaced whole, not merged.
    m_device.withState([&](Json& state) { objectMember(state, "files")[path] = entry; });
    m_device.record("ftps", {{"event", "stored"},
                             {"path", path},
                             {"size", entry["size"]},
                             {"sha256", entry["sha256"]}});
    return reply("226 Transfer complete");
}

bool FtpsSession::sendListing(const std::string& argument, bool longForm)
{
    // Clients put options such as "-la" here; they are ignored and the working folder is listed.
    std::string where = argument.starts_with("-") ? "" : argument;
    auto folder = resolve(m_cwd, where);
    if (!isDirectory(m_device, folder))
        return reply("550 No such directory");
    if (!m_protected)
        return reply("521 Data connections must be protected (PROT P)");
    if (m_passiveFd < 0)
        return reply("425 Use PASV or EPSV first");
    const std::string name = joined(*folder);
    std::string text;
    // The text is finished before the data connection opens, so the listing shows the folder as it
    // was at this moment and withState is not held during the transfer.
    m_device.withState([&](Json& state) {
        for (const auto& entry : listFolder(state, name)) {
            if (!longForm) {
                text += entry + "\r\n";
                continue;
            }
            const std::string key = name.empty() ? entry : name + "/" + entry;
            const Json& files = objectMember(state, "files");
            auto file = files.find(key);
            // A name from listFolder without an entry of its own is a folder, shown with size 0.
            const bool isFile = file != files.end() && file->is_object();
            text += std::string(isFile ? "-rw-r--r--" : "drwxr-xr-x") + " 1 pdu pdu " +
                    std::to_string(isFile ? file->value("size", 0ull) : 0ull) + " Jan 01 00:00 " +
                    entry + "\r\n";
        }
    });
    if (!reply("150 Here comes the directory listing"))
        return false;
    int dataFd = -1;
    auto data = acceptData(dataFd);
    if (!data)
        return true;
    SimDevice::ConnectionGuard guard(m_device, dataFd);
    // accept() does the handshake and must come first; if it fails, nothing is written and the
    // client gets 426.
    const bool sent = data->accept() && data->writeAll(text);
    data->shutdown();
    ::close(dataFd);
    return reply(sent ? "226 Directory send OK" : "426 Connection closed; transfer aborted");
}

bool FtpsSession::nlst(const std::string& argument)
{
    return sendListing(argument, false);
}

bool FtpsSession::list(const std::string& argument)
{
    return sendListing(argument, true);
}

bool FtpsSession::syst(const std::string&)
{
    return reply("215 UNIX Type: L8");
}

bool FtpsSession::feat(const std::string&)
{
    // A reply of several lines: "211-" opens it, "211 " closes it, and reply() adds the last line
    // end.
    return reply(
        "211-Features:\r\n AUTH TLS\r\n PBSZ\r\n PROT\r\n EPSV\r\n PASV\r\n UTF8\r\n211 End");
}

bool FtpsSession::noop(const std::string&)
{
    return reply("200 NOOP ok");
}

bool FtpsSession::opts(const std::string& argument)
{
    // No other option is known, so "UTF8 OFF" gets 501 too.
    return reply(upperCase(argument) == "UTF8 ON" ? "200 Always in UTF8 mode"
                                                  : "501 Option not understood");
}

bool FtpsSession::quit(const std::string&)
{
    (void)reply("221 Goodbye");
    m_stream->shutdown();
    // False even when the reply went out, as this is what ends run().
    return false;
}

} // namespace

void serveFtpsConnection(SimDevice& device, int fd)
{
    try {
        // Lives inside the try block, so the session and its streams are gone before `fd` is
        // closed below.
        FtpsSession session(device, fd);
        session.run();
    } catch (const std::exception&) {
        // The session ends; the device and its other connections go on.
    }
    ::close(fd);
}

void registerFtpsService()
{
    // Has to run before a Listener is built, which reads the registered ports once, in its
    // constructor.
    registerTcpService(21, serveFtpsConnection);
}

} // namespace ostrel::sim
