#include <gtest/gtest.h>
#include "app/project/model/project.h"
TEST(Project, Builds) { tKWPROJECT* p = Project_Create(); ASSERT_NE(p, nullptr); Project_Destroy(p, FALSE); }
