#pragma once

namespace qzble {

/// Splits a call-translation audio stream between its readers; one per session, created empty.
/// Its splitting comes with the call-translation service.
class CallTranslationStreamSplitter {};

}  // namespace qzble
