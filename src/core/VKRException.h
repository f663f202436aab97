#ifndef VKR_CORE_VKREXCEPTION_H
#define VKR_CORE_VKREXCEPTION_H

#include <string>

namespace vkr {

// Root of the engine's exceptions. Deliberately not derived from std::exception:
// a handler for standard exceptions does not catch engine errors.
class VKRException {
public:
    VKRException() = default;
    VKRException(const char* message) : message(message ? message : "") {}
    VKRException(const std::string& message) : message(message) {}
    virtual ~VKRException() = default;
    virtual const std::string& getMessage() const { return message; }

private:
    std::string message;
};

// A value, index or name passed by a caller that is out of range or names nothing.
class InvalidArgumentException : public VKRException {
public:
    using VKRException::VKRException;
    InvalidArgumentException() = default;
};

// A property hook or operation that an element does not offer.
class OperationNotSupportedException : public VKRException {
public:
    using VKRException::VKRException;
    OperationNotSupportedException() = default;
};

} // namespace vkr

#endif
