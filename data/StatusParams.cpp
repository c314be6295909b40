/*
 * Maps conclusion statuses to SQL parameter names through one table of enumerator and name pairs.
 * The lookup, the binding into a parameter list and the name and value pairs for a condition all
 * walk that table, so a status missing from it gets no name.
 */
#include "StatusParams.h"

#include "Params.h"

namespace {

struct TStatusName {
    TConclusionStatus status;
    const char* name;
};

constexpr TStatusName kStatusNames[] = {
    {csProject, "csProject"},
    {csIssued, "csIssued"},
    {csSpoiledBlank, "csSpoiledBlank"},
    {csAnnulled, "csAnnulled"},
    {csDuplicate, "csDuplicate"},
    {csIssuedInstead, "csIssuedInstead"},
    {csProjectInstead, "csProjectInstead"},
};

} // namespace

QString StatusParamName(TConclusionStatus status) {
    for (const TStatusName& s : kStatusNames)
        if (s.status == status)
            return QString::fromLatin1(s.name);
    // A status absent from the table gives an empty name, and StatusValues still pairs that empty
    // name with the status's number.
    return QString();
}

void BindStatusParams(TParams& params) {
    for (const TStatusName& s : kStatusNames)
        if (TParam* param = params.FindParam(QString::fromLatin1(s.name)))
            param->SetAsInteger(s.status);
}

std::vector<std::pair<QString, TFieldValue>> StatusValues(std::initializer_list<TConclusionStatus> statuses) {
    std::vector<std::pair<QString, TFieldValue>> values;
    for (const TConclusionStatus status : statuses)
        values.emplace_back(StatusParamName(status), TFieldValue::FromInteger(status));
    return values;
}
