#pragma once

// Sanitizer builds keep freed memory in quarantine, so resident memory says nothing there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool residentMemoryIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool residentMemoryIsMeaningful = false;
#else
inline constexpr bool residentMemoryIsMeaningful = true;
#endif
#else
inline constexpr bool residentMemoryIsMeaningful = true;
#endif
