#include "core/records/doc_local.h"
