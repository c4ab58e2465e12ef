#include "documents/TextExtractionService.h"

TextExtractionService::TextExtractionService() = default;
