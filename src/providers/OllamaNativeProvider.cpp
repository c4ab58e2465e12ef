#include "providers/OllamaNativeProvider.h"

OllamaNativeProvider::OllamaNativeProvider() = default;
