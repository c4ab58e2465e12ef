#include "documents/PDFExtractionService.h"

PDFExtractionService::PDFExtractionService() = default;
