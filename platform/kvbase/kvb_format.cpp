/*
 * Builds a text from a printf-style format and arguments that carry their own kind. The main loop
 * copies plain text, parses each marker into flags, width, precision and conversion letter, and
 * takes the arguments from left to right. Numbers go through snprintf under the C locale with a
 * marker rebuilt from the parsed parts; texts and single characters are padded here instead. A
 * missing or unsuitable argument leaves a visible note in the result rather than reading a value
 * of the wrong type.
 */
#include "kvbase/kvb_format.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>

namespace {

const char kMissing[] = "<missing>";
const char kBadArgument[] = "<bad argument>";

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool isLength(char c) { return c == 'h' || c == 'l' || c == 'L' || c == 'q' || c == 'j' || c == 'z' || c == 't'; }

// Pads with blanks up to width, counted in bytes, and does not cut a longer text. "ab" at width 5
// gets three blanks, before it or, when left-aligned, after it. A width of 0 or the -1 that stands
// for "none given" adds nothing.
void appendPadded(std::string& out, std::string_view text, bool leftAlign, int width) {
    const std::size_t pad = width > 0 && static_cast<std::size_t>(width) > text.size()
                                ? static_cast<std::size_t>(width) - text.size()
                                : 0;
    if (!leftAlign) out.append(pad, ' ');
    out.append(text);
    if (leftAlign) out.append(pad, ' ');
}

// Widths and precisions beyond this are clipped: a larger one is a typo, and
// reading it would overflow an int.
constexpr int kMaxWidth = 4096;

// Moves p past all the digits, even those that no longer count, so the caller finds the character
// after the number. For "99999" n stops growing at 9999, the last digit is only skipped, and 4096
// is returned. Without any digit the result is 0.
int readCount(const char*& p) {
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        if (n <= kMaxWidth) n = n * 10 + (*p - '0');
        ++p;
    }
    return n > kMaxWidth ? kMaxWidth : n;
}

// Clips on both sides before narrowing to int, which also makes it possible to negate the result
// without overflow.
int clipCount(std::int64_t n) {
    if (n > kMaxWidth) return kMaxWidth;
    if (n < -kMaxWidth) return -kMaxWidth;
    return static_cast<int>(n);
}

// Numbers are written the same whatever locale the program chose: texts built
// here end up in files and statements that other programs read back.
locale_t cLocale() {
    // Made once, at the first call, and kept until the program ends. newlocale may fail and give
    // 0; CLocaleScope then switches nothing.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

// Switches the calling thread to the C locale for the life of the object and back afterwards.
// uselocale acts on one thread only, so other threads keep their locale, which setlocale would not
// allow.
class CLocaleScope {
public:
    CLocaleScope() : previous_(cLocale() ? uselocale(cLocale()) : static_cast<locale_t>(0)) {}
    ~CLocaleScope() {
        // Zero means that no switch took place, so there is nothing to restore.
        if (previous_) uselocale(previous_);
    }
    // A copy would restore the earlier locale a second time, perhaps in the middle of another
    // scope.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

// Formats one number with a complete marker. The type T must be the one spec names ("lld" with
// long long, for example), because snprintf cannot check it.
template <class T>
void appendNumber(std::string& out, const std::string& spec, T value) {
    CLocaleScope cLocaleForThisThread;
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) return;
    // n does not count the closing NUL, so 127 characters are the most that small can hold. A
    // longer result, such as 1e300 written with %f, is formatted again into a string of the exact
    // size.
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<std::size_t>(n));
}

}  // namespace

// Arguments are used up in the order of the markers, and a '*' takes its own before the value:
// "%*d" needs the width first, then the number. Arguments left over at the end are ignored, and a
// null format gives an empty result.
KvbString kvbStringFormatArgs(const char* format, std::span<const KvbFormatArg> args) {
    if (format == nullptr) return KvbString();
    std::string out;
    // Room for the usual result, so it is not grown piece by piece.
    const char* const formatEnd = format + std::char_traits<char>::length(format);
    out.reserve(static_cast<std::size_t>(formatEnd - format) + 32 * args.size());
    std::size_t next = 0;
    // Null once the arguments have run out, so each caller has to test the result.
    auto take = [&]() -> const KvbFormatArg* { return next < args.size() ? &args[next++] : nullptr; };

    // Each branch must leave p on the last character it used, since the loop itself steps to the
    // next one.
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            // The text up to the next marker in one piece: statements are
            // formatted on hot paths.
            const void* marker = std::memchr(p, '%', static_cast<std::size_t>(formatEnd - p));
            const char* end = marker != nullptr ? static_cast<const char*>(marker) : formatEnd;
            out.append(p, static_cast<std::size_t>(end - p));
            // One back, for the loop's own step. end lies beyond p here because *p is not '%'.
            p = end - 1;
            continue;
        }
        // start keeps the place of the '%', so that a marker that cannot be carried out can be
        // copied as written.
        const char* start = p++;
        if (*p == '%') {
            out.push_back('%');
            continue;
        }
        std::string flags;
        while (*p != '\0' && isFlag(*p)) flags.push_back(*p++);
        // -1 means that no width was given; precision below uses the same sign.
        int width = -1;
        bool leftAlign = flags.find('-') != std::string::npos;
        if (*p == '*') {
            const KvbFormatArg* w = take();
            // A width argument that is missing or not of kind Int counts as 0, but one that is
            // there is used up all the same.
            width = (w && w->kind() == KvbFormatArg::Kind::Int) ? clipCount(w->asInt()) : 0;
            if (width < 0) {
                leftAlign = true;
                width = -width;
            }
            ++p;
        } else if (*p >= '0' && *p <= '9') {
            width = readCount(p);
        }
        int precision = -1;
        if (*p == '.') {
            ++p;
            // A point without digits means precision 0, as in printf: "%.f" of 2.7 gives "3".
            precision = 0;
            if (*p == '*') {
                const KvbFormatArg* pr = take();
                precision = (pr && pr->kind() == KvbFormatArg::Kind::Int) ? clipCount(pr->asInt()) : 0;
                // As in printf, a negative '*' precision counts as none given.
                if (precision < 0) precision = -1;
                ++p;
            } else {
                precision = readCount(p);
            }
        }
        while (*p != '\0' && isLength(*p)) ++p;
        // The length letters before it were skipped without effect: the argument knows its own
        // type, and the integer cases add "ll" themselves. "%hd" therefore prints the whole value,
        // not a short one.
        const char conv = *p;
        if (conv == '\0') {  // a lone trailing '%' spec: keep it as written
            out.append(start);
            // p stands on the closing NUL, so going on with the loop would step past the end of
            // the format.
            break;
        }

        // A negative '*' width means left alignment for every conversion.
        if (leftAlign && flags.find('-') == std::string::npos) flags.push_back('-');
        // Rebuilt from the parsed parts, so that clipped counts and '*' values take effect:
        // "%-*.3lf" with width 10 becomes "%-10.3", and the case below adds the "f".
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);

        if (std::string_view("diuxXocfFeEgGaAsSp").find(conv) == std::string_view::npos) {
            // An unknown conversion is shown as written and takes no argument,
            // so the arguments after it still meet their own markers.
            out.append(start, static_cast<std::size_t>(p - start + 1));
            continue;
        }
        const KvbFormatArg* arg = take();
        if (arg == nullptr) {
            out.append(kMissing);
            continue;
        }
        using Kind = KvbFormatArg::Kind;
        switch (conv) {
            case 'd':
            case 'i':
                // An unsigned value is printed as unsigned even for %d, so one above the signed
                // range does not turn negative.
                if (arg->kind() == Kind::Int) appendNumber(out, spec + "lld", static_cast<long long>(arg->asInt()));
                else if (arg->kind() == Kind::UInt) appendNumber(out, spec + "llu", static_cast<unsigned long long>(arg->asUInt()));
                else out.append(kBadArgument);
                break;
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                if (arg->kind() == Kind::Int || arg->kind() == Kind::UInt) {
                    // A negative value wraps to 64 bits, as a cast does: -1 with %x gives
                    // ffffffffffffffff.
                    const unsigned long long v = arg->kind() == Kind::Int
                                                     ? static_cast<unsigned long long>(arg->asInt())
                                                     : static_cast<unsigned long long>(arg->asUInt());
                    appendNumber(out, spec + "ll" + conv, v);
                } else {
                    out.append(kBadArgument);
                }
                break;
            case 'c':
                if (arg->kind() == Kind::Int || arg->kind() == Kind::UInt) {
                    // Only the low byte is kept, so 65 gives "A". The view below has a fixed
                    // length of 1, so a value of 0 still adds a byte.
                    const char c = static_cast<char>(arg->kind() == Kind::Int ? arg->asInt() : static_cast<long long>(arg->asUInt()));
                    appendPadded(out, std::string_view(&c, 1), leftAlign, width);
                } else {
                    out.append(kBadArgument);
                }
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                // Integers are accepted too: 3 with "%.2f" gives "3.00". Above 2 to the power of
                // 53 a double may round them.
                double v = 0;
                if (arg->kind() == Kind::Real) v = arg->asReal();
                else if (arg->kind() == Kind::Int) v = static_cast<double>(arg->asInt());
                else if (arg->kind() == Kind::UInt) v = static_cast<double>(arg->asUInt());
                else {
                    out.append(kBadArgument);
                    break;
                }
                appendNumber(out, spec + conv, v);
                break;
            }
            case 's':
            case 'S':
                if (arg->kind() == Kind::Text || arg->kind() == Kind::Null) {
                    std::string_view text = arg->kind() == Kind::Null ? std::string_view("(null)") : arg->asText();
                    if (precision >= 0 && static_cast<std::size_t>(precision) < text.size())
                        text = text.substr(0, static_cast<std::size_t>(precision));
                    appendPadded(out, text, leftAlign, width);
                } else {
                    out.append(kBadArgument);
                }
                break;
            case 'p':
                // Uses a bare "%p", so flags, width and precision have no effect on a pointer.
                if (arg->kind() == Kind::UInt) appendNumber(out, "%p", reinterpret_cast<const void*>(arg->asUInt()));
                else out.append(kBadArgument);
                break;
            // Not reached: the letters tested before the switch are the same as those of its
            // cases. A letter added to that test needs a case here, or its argument is taken and
            // nothing is written.
            default:
                break;
        }
    }
    return KvbString(std::move(out));
}
