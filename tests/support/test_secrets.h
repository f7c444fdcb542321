// Secrets the tests hand to the system. The secret check greps every kept test log for each
// quoted text in this file (besides the build's keys), so keep them distinctive.
#pragma once

namespace uctest {

// The proxy password in proxy answers.
constexpr const char* kSecretProxyPassword = "pw-Qz7v!proxy-secret-5521";
// The password of the user-info ("user:password@") in update URLs.
constexpr const char* kSecretUrlPassword = "urlpw-Hm4tV8-secret-3307";
// A password with a "/" typed where a URL, a local source path or a user name carries a
// user name and password; the tests also look for each of its pieces.
constexpr const char* kSecretUserInfoPassword = "uipw-Rt5Kw/Gv8-secret-4471";
// A marker every options plaintext of the tests carries (a "note" key the reader ignores,
// or raw text where the plaintext is not JSON).
constexpr const char* kSecretOptionsMarker = "optplain-Kx93vQ-marker";

}  // namespace uctest
