#pragma once
// The database format of the workstation, shared by Ardmoor and the restore importer: the
// statements that create an empty database and the insert statements of a conclusion.

#include <QString>
#include <QStringList>

namespace qvschema {

// The statements that create the tables and indexes, in the order of creation: mcod, MCode,
// MCodeDate, dcod, expertise, Contragent, Phrase, dPhrase, Options, then the indexes that only
// make reading faster: dcodIdM on dcod(idM), expertiseIdM on expertise(idM), mcodPFilter on
// mcod(pFilter) and mcodExpert on mcod(Expert, LastDate DESC, status).
const QStringList& CreateStatements();
// The position of the statement of the table Options in CreateStatements.
int OptionsTableStatement();
// The indexes dcodIdM, expertiseIdM, mcodPFilter and mcodExpert as statements that leave existing ones
// alone, for databases made before these indexes existed. An index changes nothing a reader of
// the file sees.
const QStringList& SpeedIndexStatements();

// The row of a conclusion in mcod: 34 parameters, the search mark pFilter the text 'TRUE'.
const QString& InsertConclusionSql();
// A goods line of dcod: idM and six wide texts.
const QString& InsertGoodsSql();
// An expertise act: idM, de, nume.
const QString& InsertExpertiseSql();
// A phrase: stype, name.
const QString& InsertPhraseSql();

} // namespace qvschema
