#include "TDXQuote.h"

// Filled in by its owner; a stub keeps the library building meanwhile.
