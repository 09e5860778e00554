/*
 * Supplies UUIDs, the name of the current user, UTF-8 helpers and path splitting and joining.
 * UUIDs are cut from a per-thread pool of kernel random bytes that is refilled when it runs out or
 * when the process has forked. Most UTF-8 helpers step through text with kvbUtf8CharLength, which
 * takes a malformed byte as one character so that a scan moves on; kvbUtf8ValidLength is the
 * strict check and answers 0 instead.
 */
#include "kvbase/kvb_util.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Random bytes for UUIDs, drawn from the kernel a page at a time. libuuid's
// generator reseeds and cranks the C library's random() on every call, which
// cost a fifth of a profile job export (an object and its UUID per field
// metric and property). A process made by fork() draws its own bytes: it
// must never hand out the UUIDs its parent hands out next.
struct UuidBytes {
    unsigned char bytes[4096];
    // Starting at the full size marks the pool as empty, so the first request fills it.
    std::size_t used = sizeof bytes;
    // Zero stands for no process yet: currentProcess() adds 1 to the fork count or sets the lowest
    // bit of the shifted process id.
    unsigned long process = 0;
};

// Which process a pool was drawn in: a number the child of every fork()
// counts up, where the handler could be installed, else the process id.
// Asking the kernel for the process id on every UUID was a system call a
// UUID, several thousand in an export.
std::atomic<unsigned long> forksSeen{0};
void countFork() { forksSeen.fetch_add(1, std::memory_order_relaxed); }
unsigned long currentProcess() {
    // The static is initialised once even with several threads, so the handler is installed a
    // single time. randomUuidBytes calls this before it fills a pool, so a later fork is counted.
    static const bool counted = ::pthread_atfork(nullptr, nullptr, countFork) == 0;
    if (counted) return forksSeen.load(std::memory_order_relaxed) + 1;
    return static_cast<unsigned long>(::getpid()) << 1 | 1u;
}

bool randomUuidBytes(unsigned char* out) {
    // One pool per thread needs no lock, and two threads do not hand out the same bytes. A fill of
    // 4096 bytes serves 256 UUIDs of 16 bytes.
    thread_local UuidBytes pool;
    const unsigned long process = currentProcess();
    if (pool.used + sizeof(uuid_t) > sizeof pool.bytes || pool.process != process) {
        std::size_t got = 0;
        while (got < sizeof pool.bytes) {
            // getrandom may deliver less than asked or be interrupted by a signal, so the loop
            // goes on from got until the pool is full.
            const ssize_t n = ::getrandom(pool.bytes + got, sizeof pool.bytes - got, 0);
            if (n < 0 && errno != EINTR) return false;
            if (n > 0) got += static_cast<std::size_t>(n);
        }
        // Set only after a complete fill. If getrandom fails, the old marks stay and the next call
        // tries the fill again.
        pool.used = 0;
        pool.process = process;
    }
    std::memcpy(out, pool.bytes + pool.used, sizeof(uuid_t));
    pool.used += sizeof(uuid_t);
    return true;
}

}  // namespace

KvbString kvbGetUUID() {
    uuid_t id;
    if (randomUuidBytes(id)) {
        // The version goes into the high half of byte 6 and the variant into the top two bits of
        // byte 8: 0xAB becomes 0x4B, and 0xFF becomes 0xBF.
        id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);  // version 4: random
        id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    } else {
        uuid_generate(id);
    }
    // 36 characters and the closing NUL.
    char text[37];
    uuid_unparse_upper(id, text);
    return KvbString(text);
}

KvbString kvbGetCurrentUser() {
    std::string name;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no limit to suggest, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    // An entry larger than the suggested size (long member lists) asks for more room.
    while ((rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // getpwuid_r can return 0 and still find no entry, so found is tested too. pw_name points into
    // buffer and is copied while buffer is alive.
    if (rc == 0 && found != nullptr && found->pw_name != nullptr && *found->pw_name != '\0') {
        name = found->pw_name;
    } else if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') {
        name = user;
    } else {
        name = "unknown";
    }
    // The limit is in bytes, and the cut falls before a character that would cross it.
    name.resize(kvbUtf8CutPoint(name, 255));
    return KvbString(std::move(name));
}

// Returns 0 only at or past the end. A stray continuation byte, a bad lead or a cut-off sequence
// counts as 1: E2 82 AC gives 3, but E2 82 at the end of the text gives 1.
std::size_t kvbUtf8CharLength(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    std::size_t need = 1;
    if (lead >= 0xF0 && lead <= 0xF4) need = 4;
    else if (lead >= 0xE0) need = lead <= 0xEF ? 3 : 1;
    else if (lead >= 0xC2 && lead <= 0xDF) need = 2;
    if (need == 1 || pos + need > text.size()) return 1;
    for (std::size_t i = 1; i < need; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[pos + i]);
        if ((c & 0xC0) != 0x80) return 1;
    }
    return need;
}

std::size_t kvbUtf8CutPoint(std::string_view text, std::size_t maxBytes) {
    if (maxBytes >= text.size()) return text.size();
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t len = kvbUtf8CharLength(text, pos);
        // For "aé" (3 bytes) and a limit of 2, "a" fits, "é" would end at 3, and the cut falls at
        // 1.
        if (pos + len > maxBytes) break;
        pos += len;
    }
    return pos;
}

std::size_t kvbUtf8Count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += kvbUtf8CharLength(text, pos)) ++count;
    return count;
}

// The limit counts characters and the result counts bytes: two characters of "aéb" take 3 bytes.
std::size_t kvbUtf8PrefixBytes(std::string_view text, std::size_t maxChars) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < maxChars && pos < text.size(); ++n) pos += kvbUtf8CharLength(text, pos);
    return pos;
}

bool kvbUtf8IsSpace(std::string_view text, std::size_t pos) {
    const std::size_t len = kvbUtf8CharLength(text, pos);
    if (len == 0) return false;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    if (len == 1) {
        const unsigned char c = byte(0);
        return c == ' ' || (c >= '\t' && c <= '\r');
    }
    // The lead byte gives its low bits and each continuation byte six more: C2 A0 becomes 0x02 <<
    // 6 | 0x20 = 0xA0, the no-break space.
    char32_t code = 0;
    if (len == 2) code = (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
    else if (len == 3) code = (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    else return false;  // no space separator lies beyond the basic plane
    return code == 0x00A0 || code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x202F ||
           code == 0x205F || code == 0x3000;
}

char32_t kvbUtf8Decode(std::string_view text, std::size_t pos) {
    const std::size_t len = kvbUtf8CharLength(text, pos);
    if (len == 0) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i])); };
    switch (len) {
        case 2: return (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
        case 3: return (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
        case 4: return (byte(0) & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 | (byte(3) & 0x3Fu);
        // An ASCII byte, or a malformed byte taken alone, comes back as its own value.
        default: return byte(0);
    }
}

// Writes *code only on success, and code may be null. E2 82 AC builds up 0x2, 0x82 and then
// 0x20AC, and returns 3.
std::size_t kvbUtf8ValidLength(std::string_view text, std::size_t pos, char32_t* code) {
    if (pos >= text.size()) return 0;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    std::size_t n;
    char32_t cp;
    if (b0 < 0x80) {
        n = 1;
        cp = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07u;
    } else {
        return 0;
    }
    if (pos + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(text[pos + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // Refuses code points written longer than needed, such as E0 80 80, and those past 0x10FFFF.
    // Overlong two-byte forms are already out, because leads start at 0xC2.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    if (code != nullptr) *code = cp;
    return n;
}

KvbString kvbConcatPath(const KvbString& left, const KvbString& right) {
    std::string l = left.str();
    std::string_view r = right.view();
    while (!l.empty() && l.back() == '/') l.pop_back();
    while (!r.empty() && r.front() == '/') r.remove_prefix(1);
    // Emptiness is judged on the arguments, not on the stripped copies, so a left side of "/"
    // still counts: "/" and "a" give "/a", and "a/" and "/b" give "a/b".
    if (left.isEmpty()) return KvbString(right.str());
    if (right.isEmpty()) return KvbString(left.str());
    return KvbString(l + "/" + std::string(r));
}

// text is a view into path and is still read after directory is assigned, so path must be a
// different object from directory. Only an empty path returns false.
bool kvbParsePath(const KvbString& path, KvbString& directory, KvbString& fileName) {
    const std::string_view text = path.view();
    if (text.empty()) {
        directory = KvbString("");
        fileName = KvbString("");
        return false;
    }
    const std::size_t cut = text.find_last_of("/\\");
    if (cut == std::string_view::npos) {
        directory = KvbString("");
        fileName = KvbString(text);
        return true;
    }
    // A separator at position 0 is kept as the directory: "/f" gives "/" and "f", while "/a/f"
    // gives "/a" and "f". With "a/" the file name is empty.
    directory = KvbString(text.substr(0, cut == 0 ? 1 : cut));
    fileName = KvbString(text.substr(cut + 1));
    return true;
}
