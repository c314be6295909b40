#pragma once
// The parts of a server address of the form scheme://host:port/path, as the HTTPS client
// takes them: the host, the request path (query included) and the port. Every search is
// exact (case-sensitive) and takes the first occurrence; the scheme is never looked at.

#include <QString>
#include <cstdint>

// The host: the text after the first "//" (when there is one), cut before the first ":"
// and then before the first "/". A bare host name comes back unchanged; never raises.
QString GetHostFromUrl(const QString& Url);

// The path behind the host with its leading "/" ("" for a URL without one, and for a
// URL that ends in "/" right after the host or port); the query stays in it. Never raises.
QString GetPathFromUrl(const QString& Url);

// The port of a URL that names one and has a "/" behind it (scheme://host:port/...).
// Raises EConvertError when the port text is empty or no integer (no ":" after the host, or
// no "/" after the port), ERangeError when it is negative.
int32_t GetPortFromUrl(const QString& Url);
