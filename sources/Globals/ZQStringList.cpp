#include "ZQStringList.h"
