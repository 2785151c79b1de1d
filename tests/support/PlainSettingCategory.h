// The smallest concrete setting category: the base class's behaviour.
#pragma once

#include "zelk/common/util_cfg_ConfigurationSetting.h"

namespace HvaTest {

class CPlainCategory : public CCfgSettingCategoryBase {
public:
    CCfgSettingCategoryBase* CreateInstance() override { return new CPlainCategory; }
    void DestroyInstance(CCfgSettingCategoryBase* object) override { delete object; }
};

} // namespace HvaTest
