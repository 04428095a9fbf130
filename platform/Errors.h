#pragma once
// Every failure of the program is an exception whose message is the text the user sees.

#include <stdexcept>
#include <string>

class EClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A fatal error of libjpeg: "JPEG error #<the library's message code>".
class EJPEG : public EClientError {
public:
    explicit EJPEG(int messageCode)
        : EClientError("JPEG error #" + std::to_string(messageCode)), code_(messageCode) {}
    int Code() const noexcept { return code_; }

private:
    int code_;
};
