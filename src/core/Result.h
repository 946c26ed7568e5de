#pragma once

#include "core/Error.h"

#include <tl/expected.hpp>

namespace kestrel {

template<typename T>
using Result = tl::expected<T, Error>;

using Unexpected = tl::unexpected<Error>;

inline Unexpected fail(ErrorKind kind, std::string message, int code = 0)
{
    return Unexpected(Error::make(kind, std::move(message), code));
}

inline Unexpected fail(Error error) { return Unexpected(std::move(error)); }

} // namespace kestrel

// Early return of the error of a Result-returning expression; evaluates to its value.
// Uses a GCC/Clang statement expression, so -Wpedantic stays off for the project.
#define TRY(expr)                                                         \
    ({                                                                    \
        auto&& try_result_ = (expr);                                      \
        if (!try_result_)                                                 \
            return ::kestrel::Unexpected(std::move(try_result_).error()); \
        std::move(try_result_).value();                                   \
    })

// Same, for Result<void>.
#define TRY_VOID(expr)                                                    \
    do {                                                                  \
        auto&& try_result_ = (expr);                                      \
        if (!try_result_)                                                 \
            return ::kestrel::Unexpected(std::move(try_result_).error()); \
    } while (0)
