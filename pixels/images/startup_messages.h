#pragma once
// The two start-up failure texts, in English or, when the locale's language
// is Japanese, in Japanese. They go to standard error: a library has no
// window of its own, and a message box from a converter's thread is unsafe.

namespace img {

enum class StartupMessage { initializationFailed = 1, exporterMissing = 2 };

// From LC_ALL, LC_MESSAGES or LANG, the first that is set and not empty.
bool localeIsJapanese();
const char* startupText(StartupMessage id, bool japanese);
void reportStartupFailure(StartupMessage id);

}  // namespace img
