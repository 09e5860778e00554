#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"

// One typed argument of kvbStringFormat. Arguments never pass through C
// varargs: a KvbString there would be read by glibc's %S as a wide string.
class KvbFormatArg {
public:
    enum class Kind { Int, UInt, Real, Text, Null };

    KvbFormatArg(const KvbFormatArg&) = default;
    template <class T>
        requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool> &&
                 !std::is_same_v<T, char>)
    KvbFormatArg(T v) : kind_(Kind::Int), i_(v) {}
    template <class T>
        requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
    KvbFormatArg(T v) : kind_(Kind::UInt), u_(v) {}
    KvbFormatArg(bool v) : kind_(Kind::Int), i_(v ? 1 : 0) {}
    KvbFormatArg(char c) : kind_(Kind::Int), i_(static_cast<unsigned char>(c)) {}
    KvbFormatArg(double v) : kind_(Kind::Real), d_(v) {}
    KvbFormatArg(float v) : kind_(Kind::Real), d_(v) {}
    KvbFormatArg(const char* s) : kind_(s ? Kind::Text : Kind::Null), s_(s ? s : "") {}
    KvbFormatArg(char* s) : KvbFormatArg(static_cast<const char*>(s)) {}
    KvbFormatArg(const std::string& s) : kind_(Kind::Text), s_(s) {}
    KvbFormatArg(std::string_view s) : kind_(Kind::Text), s_(s) {}
    KvbFormatArg(const KvbString& s) : kind_(s.isNull() ? Kind::Null : Kind::Text), s_(s.view()) {}
    KvbFormatArg(const void* p) : kind_(Kind::UInt), u_(reinterpret_cast<std::uintptr_t>(p)) {}

    Kind kind() const { return kind_; }
    std::int64_t asInt() const { return i_; }
    std::uint64_t asUInt() const { return u_; }
    double asReal() const { return d_; }
    std::string_view asText() const { return s_; }

private:
    Kind kind_;
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    double d_ = 0;
    std::string_view s_;
};

// printf-style formatting over typed arguments. %s and %S take either kind of
// string (a null one prints "(null)"); %d %i %u %x %X %o %c take integers,
// %f %e %g %E %G take reals (an integer is converted); flags, width and
// precision are honoured, %% is a percent sign. A missing argument prints
// "<missing>", an argument of the wrong kind "<bad argument>". Values never go
// into SQL through this: every value is a bound parameter.
KvbString kvbStringFormatArgs(const char* format, std::span<const KvbFormatArg> args);

template <class... Args>
KvbString kvbStringFormat(const char* format, const Args&... args) {
    const std::array<KvbFormatArg, sizeof...(Args)> packed{KvbFormatArg(args)...};
    return kvbStringFormatArgs(format, packed);
}
