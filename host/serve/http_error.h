// A request the server refuses: the HTTP status and a one-line reason.
#pragma once

#include "core/loader.h"

namespace texhost {

struct HttpError : HostError {
    int status;
    HttpError(int s, const std::string &why) : HostError(why), status(s) {}
};

} // namespace texhost
