#pragma once

// What the chat session asks the web-access service when a built-in search failed: whether the user
// has an own search key, and how many included searches are left today.
class WebSearchAllowance {
public:
    virtual ~WebSearchAllowance() = default;

    // True when a non-empty own key is stored; a failed read counts as no key.
    virtual bool hasOwnSearchKey() const = 0;
    // The included searches left today, never below 0.
    virtual int builtInSearchesRemainingToday() const = 0;

protected:
    WebSearchAllowance() = default;
    WebSearchAllowance(const WebSearchAllowance&) = default;
    WebSearchAllowance& operator=(const WebSearchAllowance&) = default;
};
