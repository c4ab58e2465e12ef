#pragma once

// Chat over the local model runtime's own protocol. Starts with an empty thinking cache.
class OllamaNativeProvider {
public:
    OllamaNativeProvider();
};
