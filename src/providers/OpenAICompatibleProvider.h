#pragma once

// Chat completions over the OpenAI-style protocol; also the router's connection tester.
class OpenAICompatibleProvider {
public:
    OpenAICompatibleProvider();
};
