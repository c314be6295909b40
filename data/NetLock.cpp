#include "NetLock.h"

const QUuid InstanceGuid = QUuid::createUuid();

QString GuidToText(const QUuid& guid) {
    return guid.toString(QUuid::WithBraces).toUpper();
}

QString InstanceGuidText() {
    return GuidToText(InstanceGuid);
}
