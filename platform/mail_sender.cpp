/*
 * Builds MIME mail messages and sends them over SMTP with libcurl, behind a C-style interface of
 * opaque handles. A mail_message gathers header fields, a body and an optional attachment read
 * whole from disk. BuildMessageText turns it into CR LF text with encoded headers, a base64 or
 * 7bit body, and a multipart wrapper when there is an attachment. A mail_sender keeps its settings
 * and one curl handle, made lazily by PrepareHandle; connect opens the session with a NOOP and
 * send reuses it. Every setting change disconnects, so the next call prepares anew. Errors go to a
 * caller buffer of kMailErrorSize and prefer the server's own 4xx or 5xx reply.
 */
#include "mail_sender.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <curl/curl.h>

namespace {

std::string Str(const char* text)
{
    // Every C string from the interface passes through here, so a null pointer reads as empty
    // text.
    return text ? std::string(text) : std::string();
}

std::string Trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A header value is one line: every run of CR and LF becomes one blank, so a value can
// never start a header of its own.
std::string OneLine(const std::string& text)
{
    std::string out;
    // inBreak collapses a run of breaks: "a\r\n\r\nb" gives "a b".
    bool inBreak = false;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!inBreak)
                out += ' ';
            inBreak = true;
        } else {
            out += c;
            inBreak = false;
        }
    }
    return out;
}

void WriteError(char* error, const std::string& text)
{
    if (!error)
        return;
    // The text is cut to leave room for the terminator, so at most kMailErrorSize - 1 bytes are
    // kept.
    size_t n = std::min(text.size(), kMailErrorSize - 1);
    memcpy(error, text.data(), n);
    error[n] = '\0';
}

void Wipe(std::string& secret)
{
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as a dead
    // store before the clear.
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

bool IsPlainAscii(const std::string& text)
{
    // Tab, other control bytes and every byte from 0x80 up count as not plain, so UTF-8 text is
    // always encoded.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

std::string Base64(const std::string& data, size_t lineLength)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(data.size() * 4 / 3 + data.size() / 38 + 8);
    size_t column = 0;
    for (size_t i = 0; i < data.size(); i += 3) {
        // Three input bytes form a 24-bit number that is split into four 6-bit indexes; bytes
        // missing at the end read as 0, and their output places become "=", so a one-byte tail
        // gives two characters and "==".
        uint32_t n = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size())
            n |= static_cast<unsigned char>(data[i + 1]) << 8;
        if (i + 2 < data.size())
            n |= static_cast<unsigned char>(data[i + 2]);
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += i + 1 < data.size() ? table[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? table[n & 63] : '=';
        column += 4;
        // A line break follows every lineLength characters but never the last group, so the output
        // never ends in CR LF; lineLength 0 gives one unbroken line. With 76 each full line holds
        // 19 groups.
        if (lineLength && column >= lineLength && i + 3 < data.size()) {
            out += "\r\n";
            column = 0;
        }
    }
    return out;
}

std::string RandomHex(size_t bytes)
{
    // The engine is seeded once and shared by every call, so the mutex serialises its use across
    // threads.
    static std::mutex lock;
    static std::random_device device;
    static std::mt19937_64 engine(device());
    std::lock_guard<std::mutex> guard(lock);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        // Each byte gives two lower-case hex digits, so the result has 2 × bytes characters.
        unsigned v = static_cast<unsigned>(engine() & 0xff);
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

// Date header form, in local time with its offset.
std::string MailDate(time_t when)
{
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm t;
    localtime_r(&when, &t);
    // tm_gmtoff is in seconds east of UTC: -16200 becomes -270 minutes, written as "-0430".
    long offset = t.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    offset = std::labs(offset);
    char buf[64];
    snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[t.tm_wday], t.tm_mday,
             months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, sign, offset / 60, offset % 60);
    return buf;
}

// Text as RFC 2047 encoded words (UTF-8, base64), each short enough for one folded line,
// never splitting a character.
std::string EncodedWords(const std::string& text)
{
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        // 45 input bytes make 60 base64 characters; with the 12 of "=?UTF-8?B?" and "?=" a word is
        // 72 characters, under 76.
        size_t end = std::min(pos + 45, text.size());
        // Steps back while the byte at end is a UTF-8 continuation byte (10xxxxxx), so a chunk
        // ends before a lead byte; end > pos + 1 keeps at least one byte per chunk, so the loop
        // always advances.
        while (end < text.size() && end > pos + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + Base64(text.substr(pos, end - pos), 0) + "?=";
        pos = end;
    }
    return out;
}

// Unstructured header text (the subject).
std::string HeaderText(const std::string& text)
{
    // Plain ASCII under 900 bytes goes as it is; longer text is encoded too, which splits it over
    // folded lines.
    if (IsPlainAscii(text) && text.size() < 900)
        return text;
    return EncodedWords(text);
}

std::vector<std::string> SplitAddressList(const std::string& list)
{
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;  // "Smith, Bob" <bob@example.com> is one address
    for (char c : OneLine(list)) {
        if (c == '"')
            quoted = !quoted;
        // Commas and semicolons both separate entries, except inside quotes; entries that are
        // blank after trimming, as between "a;;b", are dropped.
        if (!quoted && (c == ';' || c == ',')) {
            if (!Trim(current).empty())
                out.push_back(Trim(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!Trim(current).empty())
        out.push_back(Trim(current));
    return out;
}

// "Name <addr>" gives addr; a bare address gives itself.
std::string EnvelopeAddress(const std::string& entry)
{
    // The last bracket pair is used, so a "<" inside the display name does not mislead; without a
    // proper pair the whole trimmed entry is the address.
    size_t open = entry.rfind('<');
    size_t close = entry.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open)
        return Trim(entry.substr(open + 1, close - open - 1));
    return Trim(entry);
}

bool ValidEnvelopeAddress(const std::string& address)
{
    // Blanks, control bytes, DEL and angle brackets are refused, as the address is sent wrapped in
    // "<" and ">" in MAIL FROM and RCPT TO.
    return !address.empty() && std::none_of(address.begin(), address.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '<' || c == '>';
    });
}

// One address for a header: a display name that is not plain ASCII is encoded.
std::string HeaderAddress(const std::string& entry)
{
    size_t open = entry.rfind('<');
    // Entries with no display name, that start with "<", or that are all plain ASCII go unchanged.
    if (open == std::string::npos || open == 0 || IsPlainAscii(entry))
        return entry;
    std::string name = Trim(entry.substr(0, open));
    // Surrounding quotes are dropped before encoding, since an encoded word cannot stand inside a
    // quoted string.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    return EncodedWords(name) + " " + entry.substr(open);
}

std::string AddressHeader(const std::string& name, const std::vector<std::string>& entries)
{
    std::string out = name + ": ";
    size_t lineLength = out.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string item = HeaderAddress(entries[i]) + (i + 1 < entries.size() ? "," : "");
        if (i > 0) {
            // Folds before an item that would push the line past 76 characters; the fold's leading
            // blank starts the new line, hence length 1. The first item always follows the name on
            // its line, however long.
            if (lineLength + 1 + item.size() > 76) {
                out += "\r\n ";
                lineLength = 1;
            } else {
                out += ' ';
                ++lineLength;
            }
        }
        out += item;
        lineLength += item.size();
    }
    return out + "\r\n";
}

// Every line end becomes CR LF.
std::string CrLfLines(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 40);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A lone CR, a lone LF and CR LF each become one CR LF: "a\rb\nc\r\nd" gives three line
        // ends.
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Short ASCII lines travel as they are; anything else as base64.
bool BodyNeedsEncoding(const std::string& crlfText)
{
    size_t lineLength = 0;
    for (char c : crlfText) {
        if (c == '\n') {
            lineLength = 0;
            continue;
        }
        // A NUL, any byte from 0x80 up, or a line running past 998 characters, its CR counted,
        // sends the whole body as base64.
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0' || ++lineLength > 998)
            return true;
    }
    return false;
}

std::string FileNameParameter(const std::string& fileName)
{
    // A name with a quote, a backslash or a byte outside plain ASCII cannot go into the quoted
    // form unchanged, so it takes the encoded form.
    bool plain = IsPlainAscii(fileName) && fileName.find_first_of("\"\\") == std::string::npos;
    if (plain)
        return "filename=\"" + fileName + "\"";
    // RFC 2231: percent-encoded UTF-8.
    std::string out = "filename*=UTF-8''";
    for (unsigned char c : fileName) {
        // Every byte outside letters, digits and the listed marks becomes %XX of its UTF-8 byte: a
        // blank becomes "%20".
        if (std::isalnum(c) || strchr("!#$&+-.^_`|~", c)) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string AttachmentType(const std::string& fileName)
{
    size_t dot = fileName.rfind('.');
    std::string ext = dot == std::string::npos ? "" : fileName.substr(dot);
    // Only .txt and .log, in any case, go as UTF-8 text; every other file goes as opaque bytes.
    if (strcasecmp(ext.c_str(), ".txt") == 0 || strcasecmp(ext.c_str(), ".log") == 0)
        return "text/plain; charset=UTF-8";
    return "application/octet-stream";
}

// The host part of the sender address, for the Message-ID; "localhost" without one.
std::string MessageIdDomain(const std::string& sender)
{
    std::string address = EnvelopeAddress(sender);
    size_t at = address.rfind('@');
    std::string domain = at == std::string::npos ? "" : address.substr(at + 1);
    // Only letters, digits, dots and hyphens pass, so a domain that could break the Message-ID's
    // brackets falls back to "localhost".
    bool ok = !domain.empty() && std::all_of(domain.begin(), domain.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    });
    return ok ? domain : "localhost";
}

void GlobalInit()
{
    static std::once_flag once;
    // call_once runs the library's global set-up once per process, even when several threads send
    // at the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool ReadWholeFile(const std::string& path, std::string& data, std::string& reason)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = strerror(errno);
        return false;
    }
    struct stat st;
    // fstat on the open descriptor checks the very file that is read; directories, devices and
    // pipes are refused.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a file";
        close(fd);
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is repeated; the file ends up whole in data.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reason = strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

std::string CheckedHostForUrl(const std::string& server, std::string& error)
{
    std::string host = Trim(server);
    if (host.empty()) {
        error = "No SMTP server given";
        return {};
    }
    std::string inner = host;
    // A bracketed IPv6 literal is unwrapped for the check and wrapped again on return, so "[::1]"
    // and "::1" both give "[::1]".
    if (inner.front() == '[' && inner.back() == ']')
        inner = inner.substr(1, inner.size() - 2);
    // A ":" anywhere marks IPv6, where only hex digits, colons and dots pass; host names allow
    // letters, digits, ".", "-", "_" and bytes from 0x80 up, which keeps "/", "@" and "?" out of
    // the URL.
    bool ipv6 = inner.find(':') != std::string::npos;
    bool valid = !inner.empty() && std::all_of(inner.begin(), inner.end(), [ipv6](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        if (ipv6)
            return std::isxdigit(u) || c == ':' || c == '.';
        return std::isalnum(u) || c == '.' || c == '-' || c == '_' || u >= 0x80;
    });
    if (!valid) {
        error = "Invalid SMTP server name: " + host;
        return {};
    }
    return ipv6 ? "[" + inner + "]" : inner;
}

// The name we greet with (EHLO): this machine's name when it is a plain host name.
std::string GreetingName()
{
    // At most 255 bytes are read into a zeroed buffer, so the name is terminated even when
    // gethostname cuts it.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    std::string host = name;
    bool ok = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    });
    return ok ? host : "localhost";
}

}  // namespace

// The message as set through the interface; date is taken when the object is made, and messageId
// is filled by create_mail_message.
struct mail_message {
    std::string sender;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::string subject;
    std::string body;
    bool hasAttachment = false;
    std::string attachmentName;
    std::string attachmentData;
    std::string date = MailDate(time(nullptr));
    std::string messageId;
};

// Sender settings plus the curl handle, which is null until PrepareHandle and again after a
// disconnect; every setter disconnects first, so a live handle never runs with settings older than
// these fields.
struct mail_sender {
    std::string server;
    int32_t port = 25;
    bool auth = false;
    bool ssl = false;
    std::string account;
    std::string password;
    std::string caFile;
    CURL* curl = nullptr;

    std::string partialReply;  // lines of a reply still coming
    std::string lastReply;
    std::string lastErrorReply;  // the last 4xx or 5xx reply of the current transfer
    // Registered with CURLOPT_ERRORBUFFER, so libcurl writes its detailed failure text here.
    char curlError[CURL_ERROR_SIZE] = {};

    ~mail_sender()
    {
        if (curl)
            curl_easy_cleanup(curl);
        // The password's bytes are zeroed before its memory goes.
        Wipe(password);
    }
};

namespace {

// Collects the server's replies. Only incoming lines are looked at: outgoing ones carry
// the AUTH exchange and must never be kept.
int OnCurlDebug(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    if (type != CURLINFO_HEADER_IN)
        return 0;
    mail_sender* sender = static_cast<mail_sender*>(user);
    std::string text(data, size);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // One call may carry several lines; each is taken apart.
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        // Lines shorter than three characters or not starting with a digit are not reply lines and
        // are skipped.
        if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])))
            continue;
        std::string rest = line.size() > 4 ? line.substr(4) : "";
        // A multi-line reply such as "250-a" then "250 b" is joined as "250 a b": the code is kept
        // once and each line's text appended after a blank.
        sender->partialReply = sender->partialReply.empty() ? line.substr(0, 3) + (rest.empty() ? "" : " " + rest)
                                                            : sender->partialReply + (rest.empty() ? "" : " " + rest);
        // A line whose fourth character is not "-" ends the reply; only a final 4xx or 5xx reply
        // is kept as the error.
        if (line.size() == 3 || line[3] != '-') {
            sender->lastReply = sender->partialReply;
            if (line[0] == '4' || line[0] == '5')
                sender->lastErrorReply = sender->lastReply;
            sender->partialReply.clear();
        }
    }
    return 0;
}

size_t DiscardOutput(char*, size_t size, size_t count, void*)
{
    // Returning the full size tells libcurl the data was taken; a smaller count would abort the
    // transfer.
    return size * count;
}

struct UploadSource {
    const std::string* data;
    size_t offset = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user)
{
    UploadSource* source = static_cast<UploadSource*>(user);
    // Copies what fits in libcurl's buffer; a return of 0 at the end of the data ends the upload.
    size_t n = std::min(size * count, source->data->size() - source->offset);
    memcpy(buffer, source->data->data() + source->offset, n);
    source->offset += n;
    return n;
}

// Sets up the handle once; false with an error text when the settings cannot work.
bool PrepareHandle(mail_sender* sender, std::string& error)
{
    // An existing handle is kept, so connect and the sends that follow share one session.
    if (sender->curl)
        return true;
    std::string host = CheckedHostForUrl(sender->server, error);
    if (host.empty())
        return false;
    if (sender->port <= 0 || sender->port > 65535) {
        error = "Invalid port number: " + std::to_string(sender->port);
        return false;
    }
    GlobalInit();
    CURL* curl = curl_easy_init();
    if (!curl) {
        error = "Cannot start the mail transfer";
        return false;
    }
    // The handle is stored before any option is set, so disconnect or the destructor frees it.
    sender->curl = curl;
    // Port 465 is SMTP over TLS from the first byte; elsewhere SSL means STARTTLS, required.
    bool smtps = sender->ssl && sender->port == 465;
    std::string url = std::string(smtps ? "smtps://" : "smtp://") + host + ":" + std::to_string(sender->port) + "/" +
                      GreetingName();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when several
    // threads use it.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A connection may take up to 30 s and each server reply up to 120 s.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, sender->curlError);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);  // feeds OnCurlDebug; nothing is printed
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, OnCurlDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, sender);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardOutput);
    if (sender->ssl && !smtps)
        curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    // Both the certificate and the host name are always verified; a caFile replaces the default CA
    // list.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!sender->caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, sender->caFile.c_str());
    if (sender->auth) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, sender->account.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, sender->password.c_str());
        // Only PLAIN or LOGIN is offered, with the account and password given.
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
    }
    return true;
}

// One transfer; on failure the error text prefers the server's own reply.
bool Perform(mail_sender* sender, std::string& error)
{
    // Cleared so that an error text never carries a reply from an earlier transfer.
    sender->lastErrorReply.clear();
    sender->partialReply.clear();
    sender->curlError[0] = '\0';
    CURLcode rc = curl_easy_perform(sender->curl);
    if (rc == CURLE_OK)
        return true;
    // libcurl's detailed text is preferred over the generic text for the code.
    std::string curlText = sender->curlError[0] ? sender->curlError : curl_easy_strerror(rc);
    if (sender->lastErrorReply.empty())
        error = curlText;
    else
        error = sender->lastErrorReply + " (" + curlText + ")";
    return false;
}

std::string BuildMessageText(const mail_message& m)
{
    std::string head;
    head += "Date: " + m.date + "\r\n";
    head += AddressHeader("From", {m.sender});
    if (!m.to.empty())
        head += AddressHeader("To", m.to);
    if (!m.cc.empty())
        head += AddressHeader("Cc", m.cc);
    head += "Subject: " + HeaderText(m.subject) + "\r\n";
    // The random hex from create_mail_message plus the sender's domain makes the id unique per
    // message.
    head += "Message-ID: <" + m.messageId + "@" + MessageIdDomain(m.sender) + ">\r\n";
    head += "MIME-Version: 1.0\r\n";

    std::string body = CrLfLines(m.body);
    // The body ends in CR LF, so a 7bit body ends on a line end before a boundary or the end of
    // the data.
    if (!body.empty() && body.compare(body.size() - 2, 2, "\r\n") != 0)
        body += "\r\n";
    std::string textPart;
    if (BodyNeedsEncoding(body))
        textPart = "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                   Base64(body, 76) + "\r\n";
    else
        textPart = "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + body;
    if (!m.hasAttachment)
        return head + textPart;

    // The "=_" start cannot occur inside base64 text, and 12 random bytes give 24 hex digits.
    std::string boundary = "=_vandrel_" + RandomHex(12);
    std::string out = head + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    // Preamble shown only by readers without MIME support.
    out += "This is a multi-part message in MIME format.\r\n";
    // The line end before a boundary belongs to the boundary: one more keeps the text's own.
    out += "--" + boundary + "\r\n" + textPart + "\r\n";
    out += "--" + boundary + "\r\n";
    out += "Content-Type: " + AttachmentType(m.attachmentName) + "\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "Content-Disposition: attachment; " + FileNameParameter(m.attachmentName) + "\r\n\r\n";
    out += Base64(m.attachmentData, 76) + "\r\n";
    // The boundary followed by "--" closes the multipart body.
    out += "--" + boundary + "--\r\n";
    return out;
}

}  // namespace

mail_message* create_mail_message()
{
    mail_message* message = new mail_message;
    // 16 random bytes give a 32-digit id.
    message->messageId = RandomHex(16);
    return message;
}

void free_mail_message(mail_message* message)
{
    delete message;
}

void set_mail_message_header(mail_message* message, const char* sender, const char* to, const char* cc,
                             const char* subject)
{
    if (!message)
        return;
    // The sender is made one trimmed line, To and Cc are split into entries, and the subject is
    // made one line so it cannot add a header.
    message->sender = Trim(OneLine(Str(sender)));
    message->to = SplitAddressList(Str(to));
    message->cc = SplitAddressList(Str(cc));
    message->subject = OneLine(Str(subject));
}

void set_mail_message_body(mail_message* message, const char* body)
{
    if (message)
        message->body = Str(body);
}

int set_mail_message_attachment(mail_message* message, const char* path, char* error)
{
    if (!message) {
        WriteError(error, "No mail message");
        return 0;
    }
    std::string file = Str(path);
    std::string data;
    std::string reason;
    // On failure the error buffer gets the reason and the message keeps any attachment set before.
    if (!ReadWholeFile(file, data, reason)) {
        WriteError(error, "Cannot read the attachment " + file + ": " + reason);
        return 0;
    }
    size_t slash = file.rfind('/');
    // Only the last path component becomes the attachment's name.
    message->attachmentName = OneLine(slash == std::string::npos ? file : file.substr(slash + 1));
    message->attachmentData = std::move(data);
    message->hasAttachment = true;
    return 1;
}

std::string mail_message_text(const mail_message* message)
{
    return message ? BuildMessageText(*message) : std::string();
}

mail_sender* create_mail_sender()
{
    return new mail_sender;
}

void free_mail_sender(mail_sender* sender)
{
    delete sender;
}

void set_mail_sender_server(mail_sender* sender, const char* server, int32_t port)
{
    if (!sender)
        return;
    char ignored[kMailErrorSize];
    // Closing the session makes the next connect or send prepare a new handle with the new values;
    // the disconnect's error text is not used.
    mail_sender_disconnect(sender, ignored);
    sender->server = Str(server);
    sender->port = port;
}

void set_mail_sender_account_info(mail_sender* sender, bool auth, bool ssl, const char* account,
                                  const char* password)
{
    if (!sender)
        return;
    char ignored[kMailErrorSize];
    mail_sender_disconnect(sender, ignored);
    sender->auth = auth;
    sender->ssl = ssl;
    sender->account = Str(account);
    // The old password is wiped before its string is reused.
    Wipe(sender->password);
    sender->password = Str(password);
}

void set_mail_sender_ca_file(mail_sender* sender, const char* path)
{
    if (!sender)
        return;
    char ignored[kMailErrorSize];
    mail_sender_disconnect(sender, ignored);
    sender->caFile = Str(path);
}

int mail_sender_connect(mail_sender* sender, char* error)
{
    if (!sender) {
        WriteError(error, "No mail sender");
        return 0;
    }
    std::string text;
    if (!PrepareHandle(sender, text)) {
        WriteError(error, text);
        return 0;
    }
    // A NOOP makes the handle open the session (greeting, EHLO, STARTTLS, AUTH); the
    // connection stays in the handle and the send goes over it.
    curl_easy_setopt(sender->curl, CURLOPT_UPLOAD, 0L);
    // Upload off and no recipients for the NOOP; the custom request is cleared after it so a later
    // send runs the mail transfer.
    curl_easy_setopt(sender->curl, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(sender->curl, CURLOPT_CUSTOMREQUEST, "NOOP");
    bool ok = Perform(sender, text);
    curl_easy_setopt(sender->curl, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    if (!ok) {
        WriteError(error, text);
        return 0;
    }
    return 1;
}

int mail_sender_send(mail_sender* sender, mail_message* message, char* error)
{
    if (!sender || !message) {
        WriteError(error, !sender ? "No mail sender" : "No mail message");
        return 0;
    }
    std::string from = EnvelopeAddress(message->sender);
    if (from.empty()) {
        WriteError(error, "No sender address");
        return 0;
    }
    if (!ValidEnvelopeAddress(from)) {
        WriteError(error, "Invalid sender address: " + from);
        return 0;
    }
    std::vector<std::string> recipients;
    // To and Cc entries are merged and duplicates dropped without regard to case; one invalid
    // entry fails the send before any connection is made.
    for (const std::vector<std::string>* list : {&message->to, &message->cc})
        for (const std::string& entry : *list) {
            std::string address = EnvelopeAddress(entry);
            if (!ValidEnvelopeAddress(address)) {
                WriteError(error, "Invalid recipient address: " + entry);
                return 0;
            }
            bool seen = std::any_of(recipients.begin(), recipients.end(), [&](const std::string& r) {
                return strcasecmp(r.c_str(), address.c_str()) == 0;
            });
            if (!seen)
                recipients.push_back(address);
        }
    // Reached when To and Cc are both empty.
    if (recipients.empty()) {
        WriteError(error, "No recipient address");
        return 0;
    }
    std::string text;
    // A send without a prior connect works too: the handle is made here and curl_easy_perform
    // opens the session.
    if (!PrepareHandle(sender, text)) {
        WriteError(error, text);
        return 0;
    }

    curl_slist* rcpt = nullptr;
    for (const std::string& address : recipients)
        rcpt = curl_slist_append(rcpt, ("<" + address + ">").c_str());
    // The text is built at send time; its date is the one taken when the message was made.
    std::string data = BuildMessageText(*message);
    UploadSource source{&data};
    std::string envelopeFrom = "<" + from + ">";
    CURL* curl = sender->curl;
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, envelopeFrom.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    // The size is given up front, so the upload length is known before ReadUpload runs.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
    bool ok = Perform(sender, text);
    // The handle must not keep pointers to what goes out of scope here.
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_READDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    // The list is freed only after the handle no longer points at it.
    curl_slist_free_all(rcpt);
    if (!ok) {
        WriteError(error, text);
        return 0;
    }
    return 1;
}

int mail_sender_disconnect(mail_sender* sender, char* error)
{
    if (!sender) {
        WriteError(error, "No mail sender");
        return 0;
    }
    if (sender->curl) {
        curl_easy_cleanup(sender->curl);  // sends QUIT on an open session
        sender->curl = nullptr;
    }
    return 1;
}

std::string mail_sender_last_reply(const mail_sender* sender)
{
    return sender ? sender->lastReply : std::string();
}

// Sends one test mail with the given settings and puts a readable outcome in *outcome when it is
// not null; returns 1 only when both the connect and the send succeed. Both handles are freed on
// every path.
int open_mail_test(const char* server, int32_t port, int32_t authType, int32_t ssl, const char* account,
                   const char* password, const char* recipient, const char* cc, const char* sender,
                   std::string* outcome)
{
    std::string result;
    bool ok = false;
    mail_message* message = create_mail_message();
    set_mail_message_header(message, sender, recipient, cc, "Test mail from Vandrel");
    std::string body = "This is a test mail from Vandrel. Its mail account settings work:\r\n"
                       "SMTP server    : " + Str(server) + "\r\n"
                       "Port           : " + std::to_string(port) + "\r\n"
                       "SSL            : " + std::string(ssl ? "Yes" : "No") + "\r\n"
                       "Authentication : " + std::string(authType != 0 ? "Yes" : "No") + "\r\n";
    set_mail_message_body(message, body.c_str());

    mail_sender* mailer = create_mail_sender();
    set_mail_sender_server(mailer, server, port);
    set_mail_sender_account_info(mailer, authType != 0, ssl != 0, account, password);
    char error[kMailErrorSize] = {};
    if (!mail_sender_connect(mailer, error)) {
        result = std::string("Failed to connect to the SMTP server: ") + error;
    } else if (!mail_sender_send(mailer, message, error)) {
        result = std::string("Failed to send the mail: ") + error;
    } else {
        ok = true;
        result = "The test mail was sent to " + Str(recipient) + ". Server reply: " + mail_sender_last_reply(mailer);
        // Only the success path disconnects here; on the others free_mail_sender closes the handle
        // through the destructor.
        mail_sender_disconnect(mailer, error);
    }
    free_mail_sender(mailer);
    free_mail_message(message);
    if (outcome)
        *outcome = result;
    return ok ? 1 : 0;
}
