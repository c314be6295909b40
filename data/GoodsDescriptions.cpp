/*
 * Prepares the goods-description query once; each call resets it, binds the conclusion id and
 * collects the description of every row as wide text.
 */
#include "GoodsDescriptions.h"

#include "uDataQV.h"

TGoodsDescriptions::TGoodsDescriptions(TDM& dm)
    : goods_(dm.ASQLite3DBd, QStringLiteral("select descriptionGoods from dcod where (idM = :id)")) {}

QStringList TGoodsDescriptions::Of(int64_t id) {
    goods_.Reset();
    goods_.BindInt64(1, id);
    QStringList descriptions;
    while (goods_.Step())
        descriptions.append(goods_.ColumnWide(0));
    return descriptions;
}
