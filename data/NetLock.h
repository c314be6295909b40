#pragma once
// The network lock of the database: setting NetGuid of COMMON_USER holds the GUID of the
// instance that works with the database, and this process's own GUID.

#include <QString>
#include <QUuid>

// The GUID of this process, made when the program is loaded, before start-up runs.
extern const QUuid InstanceGuid;
// Its text: upper-case hexadecimal in groups of 8, 4, 4, 4 and 12 digits joined by hyphens and
// enclosed in braces (38 characters).
QString InstanceGuidText();
// The text form above of any GUID.
QString GuidToText(const QUuid& guid);
