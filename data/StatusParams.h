#pragma once
// Conclusion statuses inside SQL texts: a text names a status as the parameter ":csIssued" (the
// enumerator's name) and the status's number is bound to it, so that no text holds a status as a
// bare number.

#include "CommonQV.h"

#include "FieldValue.h"

#include <QString>

#include <initializer_list>
#include <utility>
#include <vector>

class TParams;

// The parameter name of a status ("csIssued"); empty for a number that is no status.
QString StatusParamName(TConclusionStatus status);
// Binds each parameter of params named after a status to that status's number; others stay.
void BindStatusParams(TParams& params);
// The values of the named statuses for an SQL condition (TSqlCondition::Values).
std::vector<std::pair<QString, TFieldValue>> StatusValues(std::initializer_list<TConclusionStatus> statuses);
