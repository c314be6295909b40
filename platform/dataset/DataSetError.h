#pragma once
// The failure of a data-set operation (a missing field, a wrong state, a bad data packet...).

#include "Exception.h"

class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};
