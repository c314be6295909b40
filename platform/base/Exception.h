#pragma once
// The one base class of every failure the programs raise, and the few kinds that the
// shared units name. Messages are wide (QString); what() gives them as UTF-8.

#include <QString>
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(const QString& message);
    ~Exception() override = default;

    const QString& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    QString message_;
    std::string utf8_;
};

// A stream refused an operation (sizes, capacities, reads past the end).
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

// An internal consistency check failed.
class EAssertionFailed : public Exception {
public:
    using Exception::Exception;
};

// A value fell outside the range its type allows.
class ERangeError : public Exception {
public:
    using Exception::Exception;
};

// A text could not be converted to a number or a date.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Raised when a file or folder operation fails.
class EInOutError : public Exception {
public:
    using Exception::Exception;
};

// An operation that the object cannot carry out in its present state (a control that cannot
// take what it is asked to show, for one).
class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};
