// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "ostrel/clients/ftpInterface.h"

#include "ostrel/clients/curlLibrary.h"
#include "ostrel/clients/tlsTrust.h"
#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/deviceAddress.h"
#include "ostrel/common/failureCause.h"
#include "ostrel/common/fileAccess.h"
#include "ostrel/common/timing.h"

#include <curl/curl.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace ostrel {

namespace {

// Uploads a file to a PDU and lists its directories over FTP with TLS, using libcurl. ftpFile and
// ftpQuery each build an FtpConnection, set the options of the transfer and call perform(), which
// drives it through libcurl's multi interface. While it runs, libcurl's callbacks store replies,
// received bytes, local errors and the time of the last activity in that same object. After a
// failure trace() and failureClass() turn this state into the log text and the recorded cause. The
// socket observer is the one piece of transfer state here that connections share; perform() calls
// it after a transfer has run.
std::atomic<ftp::SocketObserver> g_socketObserver{nullptr};

using timing::Clock;

// A long, because curl_easy_setopt is variadic and reads this option as a long.
constexpr long kUploadBufferBytes = 512 * 1024;
// The longest wait for socket activity between two looks at the transfer. libcurl does
// not always arm a timer for the next step of a reused FTP connection (the passive data
// connection may then wait for a whole second), and the idle limit is checked here.
constexpr int kPollMillis = 20;
// The listing is collected in memory; onWrite stops the transfer when it would grow beyond this.
constexpr std::size_t kListingLimitBytes = 16 * 1024 * 1024;

std::string upper(std::string text)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 can be where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileClose
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// Opens a regular file for reading as bytes (a FIFO or a device is refused without
// waiting on it); empty with `error` set otherwise. No upload is larger than a firmware
// image.
FilePtr openLocalFile(const std::string& path, curl_off_t& size, std::string& error)
{
    utils::OpenedFile local = utils::openInputFile(path, utils::kFirmwareImageMaxBytes);
    FilePtr file(local.opened() ? fdopen(local.fd.get(), "rb") : nullptr);
    if (!file) {
        error = local.opened() ? "cannot open " + path + ": " + std::strerror(errno)
                               : "cannot upload the local file: " + local.error;
        return nullptr;
    }
    (void)local.fd.release(); // the stream owns it now
    size = static_cast<curl_off_t>(local.size);
    return file;
}

// One control connection with the state libcurl's callbacks share during a call: the
// progress step under way, the dialogue print, the idle watch and the data streams.
class FtpConnection
{
public:
    FtpConnection(std::string ipAddr, const std::string& username, const std::string& password,
                  std::chrono::seconds timeout, bool printDialogue,
                  const ChannelSettings& channels = {});
    ~FtpConnection()
    {
        if (m_curl != nullptr)
            curl_easy_cleanup(m_curl);
        if (m_multi != nullptr)
            curl_multi_cleanup(m_multi); // sends QUIT while the control connection is usable
    }
    FtpConnection(const FtpConnection&) = delete;
    FtpConnection& operator=(const FtpConnection&) = delete;

    // The text is kept as well as logged, because the failure message names the last step reached.
    void step(const std::string& text)
    {
        m_step = text;
        utils::logUpdate(m_ipAddr, text);
    }
    [[nodiscard]] const std::string& lastStep() const { return m_step; }

    // While set, the commands libcurl sends announce the steps they belong to.
    void announceSteps(bool on, const std::string& directory = {})
    {
        // Switching off with the default argument also clears the directory used in the step
        // texts.
        m_announce = on;
        m_directory = directory;
    }

    // Performs the transfer that the options describe. `url` is relative to the login
    // directory of the PDU.
    CURLcode perform(const std::string& urlPath);
    // An error stored here takes precedence over the libcurl code in trace() and failureClass().
    void failLocally(std::string error) { m_localError = std::move(error); }
    [[nodiscard]] std::string trace(CURLcode rc) const;
    [[nodiscard]] record::FailureClass failureClass(CURLcode rc) const;

    // A refused option (TLS required, the peer check) must stop the transfer, so the
    // first refusal is kept and perform() returns it.
    template <class T> void set(CURLoption option, T value)
    {
        const CURLcode rc = curl_easy_setopt(m_curl, option, value);
        if (rc != CURLE_OK && m_setupError == CURLE_OK)
            m_setupError = rc;
    }
    void upload(std::FILE* file, curl_off_t size);
    [[nodiscard]] const std::string& received() const { return m_received; }

private:
    // Static because libcurl takes plain function pointers; `self` is the connection that the
    // constructor or upload() registered as callback data.
    static int onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow);
    CURLcode run();
    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* self);
    static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* self);
    void onDialogue(bool sent, const std::string& line);
    void onCommand(const std::string& word);

    std::string m_ipAddr;
    CURLM* m_multi = nullptr; // holds the connection between the transfers of a call
    CURL* m_curl = nullptr;
    trust::TlsPeerCheck m_trust;
    // Never reset: once an option was refused, each later perform() returns this code.
    CURLcode m_setupError = CURLE_OK;
    bool m_printDialogue;
    bool m_announce = false;
    std::string m_directory;
    std::string m_step;
    // The last non-empty line received on the control connection; it is kept from one transfer to
    // the next.
    std::string m_lastReply;
    std::string m_localError;
    // libcurl writes into this buffer for as long as the transfer handle exists, so it has to live
    // as long as the handle.
    char m_errorText[CURL_ERROR_SIZE] = {};

    timing::Duration m_idleLimit;
    Clock::time_point m_lastActivity;
    // Byte total at the last change onProgress saw; only a different total counts as movement.
    curl_off_t m_lastMoved = 0;
    bool m_idleTooLong = false;

    // Borrowed: the caller keeps the file open until perform() has returned.
    std::FILE* m_upload = nullptr;
    std::string m_received;
};

FtpConnection::FtpConnection(std::string ipAddr, const std::string& username,
                             const std::string& password, std::chrono::seconds timeout,
                             bool printDialogue, const ChannelSettings& channels)
    : m_ipAddr(std::move(ipAddr)), m_multi(curl_multi_init()), m_curl(curl_easy_init()),
      m_trust(m_ipAddr), m_printDialogue(printDialogue), m_idleLimit(timing::scaled(timeout))
{
    // libcurl would read a numeric host in any other form as some other PDU's address.
    if (const auto problem = addressProblem(m_ipAddr)) {
        failLocally(*problem);
        m_setupError = CURLE_URL_MALFORMAT;
        return;
    }
    if (m_curl == nullptr || m_multi == nullptr) {
        m_setupError = CURLE_FAILED_INIT;
        return;
    }
    m_setupError = m_trust.install(m_curl);
    const long limitMs = timing::scaledMillis(timeout);
    set(CURLOPT_PROTOCOLS_STR, "ftp");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, m_errorText);
    set(CURLOPT_USERNAME, username.c_str());
    set(CURLOPT_PASSWORD, password.c_str());
    set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    set(CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    set(CURLOPT_FTP_USE_EPSV, 0L); // PASV: what every PDU firmware speaks
    set(CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    set(CURLOPT_CONNECTTIMEOUT_MS, timing::scaledMillis(connectLimit(timeout, channels)));
    set(CURLOPT_TCP_NODELAY, 1L); // the default of recent libcurl; commands are small writes
    // Whole seconds only; the idle watch below holds the finer limit.
    set(CURLOPT_FTP_RESPONSE_TIMEOUT, std::max(1L, (limitMs + 999) / 1000));
    set(CURLOPT_VERBOSE, 1L); // feeds onDebug; nothing is printed by libcurl itself
    set(CURLOPT_DEBUGFUNCTION, &FtpConnection::onDebug);
    set(CURLOPT_DEBUGDATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &FtpConnection::onProgress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_WRITEFUNCTION, &FtpConnection::onWrite);
    set(CURLOPT_WRITEDATA, this);
}

CURLcode FtpConnection::perform(const std::string& urlPath)
{
    // A refusal recorded before this call ends it here, without any network traffic. The URL set
    // next is a temporary string, which is fine because libcurl copies string options.
    if (m_setupError != CURLE_OK)
        return m_setupError;
    set(CURLOPT_URL, ("ftp://" + m_ipAddr + "/" + urlPath).c_str());
    // The idle clock starts afresh for each transfer, so time spent between two of them, such as
    // opening the local file, does not count.
    m_lastActivity = Clock::now();
    m_idleTooLong = false;
    if (curl_multi_add_handle(m_multi, m_curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    const CURLcode rc = run();
    // Runs after failed transfers as well; the observer gets -1 when libcurl reports no open
    // socket.
    if (const ftp::SocketObserver observer = g_socketObserver.load()) {
        curl_socket_t socket = CURL_SOCKET_BAD;
        const bool known = curl_easy_getinfo(m_curl, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK;
        observer(known && socket != CURL_SOCKET_BAD ? static_cast<int>(socket) : -1);
    }
    // Removing the handle ends a transfer that run() gave up on and lets the same handle be added
    // again. A reusable connection stays with the multi handle, which is how the upload in ftpFile
    // avoids a second login.
    curl_multi_remove_handle(m_multi, m_curl);
    return rc;
}

// Drives the transfer until it ends or nothing has moved for the idle limit: no reply,
// no data, no TLS record.
CURLcode FtpConnection::run()
{
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(m_multi, &running) != CURLM_OK)
            return CURLE_FAILED_INIT;
        if (running == 0)
            break;
        // The callbacks that move m_lastActivity run inside curl_multi_perform on this thread, so
        // the value is current here. As the poll below waits at most 20 ms, the limit is noticed
        // soon after it passes. The flag tells this timeout from libcurl's own, which has the same
        // code.
        if (Clock::now() - m_lastActivity > m_idleLimit) {
            m_idleTooLong = true;
            return CURLE_OPERATION_TIMEDOUT;
        }
        if (curl_multi_poll(m_multi, nullptr, 0, kPollMillis, nullptr) != CURLM_OK)
            return CURLE_FAILED_INIT;
    }
    int left = 0;
    // A running count of 0 says only that the transfer ended; how it ended is in this message. The
    // result is copied out before perform() removes the handle, which invalidates the message.
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_curl)
            return message->data.result;
    // Without a completion message the outcome is unknown and counts as a failure.
    return CURLE_FAILED_INIT;
}

void FtpConnection::upload(std::FILE* file, curl_off_t size)
{
    // NOBODY, which ftpFile sets for its login transfer, has to be undone below or no file data
    // would be sent. The size must be a curl_off_t, since set() passes its argument on with the
    // type it has.
    m_upload = file;
    set(CURLOPT_NOBODY, 0L);
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_READFUNCTION, &FtpConnection::onRead);
    set(CURLOPT_READDATA, this);
    set(CURLOPT_INFILESIZE_LARGE, size);
    set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
}

std::string FtpConnection::trace(CURLcode rc) const
{
    // Local errors and trust refusals come first because libcurl reports them only as a general
    // code, for instance an aborted callback.
    if (!m_localError.empty())
        return "TransportError: " + m_localError;
    if (!m_trust.refusal().empty())
        return "TransportError: " + m_trust.refusal();
    std::ostringstream text;
    // An idle timeout of 30 s reads "TimeoutError: nothing moved on the network for 30 s (libcurl
    // error 28)", with the last reply on a second line if there was one.
    if (m_idleTooLong)
        text << "TimeoutError: nothing moved on the network for "
             << std::chrono::duration<double>(m_idleLimit).count() << " s";
    else if (rc == CURLE_OPERATION_TIMEDOUT)
        text << "TimeoutError: " << (m_errorText[0] != 0 ? m_errorText : curl_easy_strerror(rc));
    else
        text << "TransportError: " << (m_errorText[0] != 0 ? m_errorText : curl_easy_strerror(rc));
    text << " (libcurl error " << static_cast<int>(rc) << ")";
    if (!m_lastReply.empty())
        text << "\nlast reply from the PDU: " << m_lastReply;
    return text.str();
}

record::FailureClass FtpConnection::failureClass(CURLcode rc) const
{
    using record::FailureClass;
    // The checks run from the most specific cause to the most general and start in the same order
    // as trace(), so class and text agree.
    if (!m_localError.empty())
        return FailureClass::Other;
    if (!m_trust.refusal().empty())
        return FailureClass::KeyChanged;
    // Has to precede the check of the reply code: a 530 reply to the password would otherwise
    // count as RefusedByPdu.
    if (rc == CURLE_LOGIN_DENIED)
        return FailureClass::LoginRefused;
    // Silence after a 4xx or 5xx reply is still a timeout: when CWD got a 550 and the next command
    // no answer, the class is TimedOut.
    if (m_idleTooLong || rc == CURLE_OPERATION_TIMEDOUT)
        return FailureClass::TimedOut;
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST)
        return FailureClass::Unreachable;
    // A command the PDU answered with a 4xx or 5xx reply.
    if (!m_lastReply.empty() && (m_lastReply[0] == '4' || m_lastReply[0] == '5'))
        return FailureClass::RefusedByPdu;
    return FailureClass::Other;
}

int FtpConnection::onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* self)
{
    auto* c = static_cast<FtpConnection*>(self);
    // Text entries are libcurl's own remarks, not traffic; counting them would keep a dead
    // connection from reaching the idle limit.
    if (type == CURLINFO_TEXT)
        return 0;
    c->m_lastActivity = Clock::now();
    if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN)
        return 0;
    // The data is not NUL-terminated and may hold several lines, hence the explicit size and the
    // split.
    std::istringstream lines(std::string(data, size));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            c->onDialogue(type == CURLINFO_HEADER_OUT, line);
    }
    return 0;
}

void FtpConnection::onDialogue(bool sent, const std::string& line)
{
    // The command word ends at the first space: "CWD images" gives CWD. Without a space substr
    // takes the whole line, as for a bare NLST.
    if (sent)
        onCommand(upper(line.substr(0, line.find(' '))));
    else
        m_lastReply = line;
    if (m_printDialogue)
        utils::myPrint((sent ? "> " : "< ") + (sent ? ftp::maskedCommand(line) : line));
}

void FtpConnection::onCommand(const std::string& word)
{
    if (!m_announce)
        return;
    // Commands not listed leave the step as it is, so a password refused after AUTH is reported
    // under "Logging into the PDU". MKD appears only where ftpFile allowed missing directories to
    // be created.
    if (word == "AUTH")
        step("Logging into the PDU");
    else if (word == "PBSZ")
        step("Securing the connection");
    else if (word == "CWD")
        step("Changing to directory: " + m_directory);
    else if (word == "MKD")
        step("Trying to make directory: " + m_directory);
    else if (word == "NLST")
        step("Getting the file listing");
}

// Counts moved bytes as activity for the idle limit.
int FtpConnection::onProgress(void* self, curl_off_t, curl_off_t dlNow, curl_off_t,
                              curl_off_t ulNow)
{
    auto* c = static_cast<FtpConnection*>(self);
    // libcurl also calls this while nothing moves, so only a changed total renews the activity
    // time; otherwise the idle limit could not expire. A return value other than 0 would abort the
    // transfer.
    if (dlNow + ulNow != c->m_lastMoved) {
        c->m_lastMoved = dlNow + ulNow;
        c->m_lastActivity = Clock::now();
    }
    return 0;
}

std::size_t FtpConnection::onRead(char* buffer, std::size_t size, std::size_t count, void* self)
{
    auto* c = static_cast<FtpConnection*>(self);
    // With an item size of 1 the result is a byte count. Returning 0 tells libcurl that the file
    // has ended, so a read error must be told apart from that below.
    const std::size_t n = std::fread(buffer, 1, size * count, c->m_upload);
    if (n == 0 && std::ferror(c->m_upload)) {
        c->m_localError = std::string("reading the local file failed: ") + std::strerror(errno);
        return CURL_READFUNC_ABORT;
    }
    return n;
}

std::size_t FtpConnection::onWrite(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* c = static_cast<FtpConnection*>(self);
    // Checked before appending, so exactly 16 MiB still passes and one byte more does not.
    // Returning fewer bytes than were offered makes libcurl fail the transfer.
    if (c->m_received.size() + size * count > kListingLimitBytes) {
        c->m_localError = "the listing is larger than " +
                          std::to_string(kListingLimitBytes / (1024 * 1024)) + " MiB";
        return 0;
    }
    c->m_received.append(data, size * count);
    return size * count;
}

std::string directoryUrl(std::string directory)
{
    // "/images//" becomes "%2Fimages/", while a lone "/" is kept as the root. The slash added at
    // the end marks the URL as a directory; an empty name gives an empty path, the login
    // directory.
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    return directory.empty() ? std::string() : ftp::urlPath(directory) + "/";
}

std::vector<std::string> splitNames(const std::string& listing)
{
    std::vector<std::string> names;
    std::istringstream lines(listing);
    std::string line;
    // Accepts both CRLF and LF line ends, and a last line without one; blank lines yield no name.
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            names.push_back(line);
    }
    return names;
}

} // namespace

int ftpFile(const std::string& ipAddr, const std::string& username, const std::string& password,
            const std::string& directory, const std::string& fileName,
            const std::string& ftpDstFilename, std::chrono::seconds timeout,
            const ChannelSettings& channels)
{
    initCurlLibrary();
    FtpConnection ftp(ipAddr, username, password, timeout, true, channels);
    auto fail = [&](CURLcode rc) {
        const std::string head =
            "ftpFile(" + ftpDstFilename + "): exception during: " + ftp.lastStep();
        const std::string trace = ftp.trace(rc);
        utils::logUpdate(ipAddr, head + "\n" + trace);
        record::setCause(ftp.failureClass(rc), ipAddr + ": " + head + ": " + trace);
        return -1;
    };
    record::clearCause();
    ftp.step("Setting up connection");
    // First the login and the directory, on a connection the upload then reuses: the
    // local file is looked at only once the PDU is reached.
    ftp.announceSteps(true, directory);
    ftp.set(CURLOPT_NOBODY, 1L);
    if (!directory.empty())
        ftp.set(CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR));
    if (CURLcode rc = ftp.perform(directoryUrl(directory)); rc != CURLE_OK)
        return fail(rc);
    ftp.announceSteps(false);

    ftp.step("Opening file " + fileName + " locally");
    curl_off_t size = 0;
    std::string error;
    FilePtr file = openLocalFile(fileName, size, error);
    if (!file) {
        ftp.failLocally(error);
        return fail(CURLE_READ_ERROR);
    }
    ftp.step("Transfer the file");
    ftp.upload(file.get(), size);
    ftp.set(CURLOPT_FORBID_REUSE, 1L); // QUIT right after the transfer
    if (CURLcode rc = ftp.perform(directoryUrl(directory) + ftp::urlPath(ftpDstFilename));
        rc != CURLE_OK)
        return fail(rc);
    return 0;
}

Result<std::vector<std::string>> ftpQuery(const std::string& ipAddr, const std::string& username,
                                          const std::string& password, const std::string& directory,
                                          std::chrono::seconds timeout)
{
    initCurlLibrary();
    FtpConnection ftp(ipAddr, username, password, timeout, false);
    ftp.step("Setting up connection");
    ftp.announceSteps(true, directory);
    // Asks for NLST, which returns bare names instead of the detailed listing of LIST.
    ftp.set(CURLOPT_DIRLISTONLY, 1L);
    ftp.set(CURLOPT_FORBID_REUSE, 1L);
    record::clearCause();
    if (CURLcode rc = ftp.perform(directoryUrl(directory)); rc != CURLE_OK) {
        const std::string head = "ftpQuery(" + directory + "): exception during " + ftp.lastStep();
        const std::string trace = ftp.trace(rc);
        utils::logUpdate(ipAddr, head + "\n" + trace);
        record::setCause(ftp.failureClass(rc), ipAddr + ": " + head + ": " + trace);
        // A failed query returns -1 with an empty list; an empty directory also has no names but
        // returns 0, so callers must look at the status.
        return {-1, {}};
    }
    return {0, splitNames(ftp.received())};
}

namespace ftp {

void setSocketObserver(SocketObserver observer)
{
    // The atomic store allows a change while transfers run in other threads; perform() loads the
    // pointer once per transfer and calls what it loaded.
    g_socketObserver = observer;
}

std::string maskedCommand(const std::string& line)
{
    // Matches in either case and keeps the word as it was sent: "pass abc" becomes "pass
    // ********". The fixed number of stars does not give away the password's length.
    if (upper(line.substr(0, 5)) == "PASS ")
        return line.substr(0, 5) + "********";
    return line;
}

std::string urlPath(const std::string& path)
{
    std::string url;
    std::size_t start = 0;
    // An FTP URL path is relative to the login directory, so the leading slash of an absolute path
    // must be escaped to reach the root: "/fw/my file.bin" becomes "%2Ffw/my%20file.bin".
    if (!path.empty() && path.front() == '/') {
        url = "%2F";
        start = 1;
    }
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string segment = path.substr(start, end - start);
        // Each segment is escaped on its own, so the slashes between them stay separators. The
        // result belongs to libcurl's allocator and has to go back through curl_free.
        char* escaped =
            curl_easy_escape(nullptr, segment.c_str(), static_cast<int>(segment.size()));
        url += escaped != nullptr ? escaped : "";
        curl_free(escaped);
        if (end < path.size())
            url += '/';
        // After the last segment this is one past the path's size, which ends the loop.
        start = end + 1;
    }
    return url;
}

} // namespace ftp

} // namespace ostrel
