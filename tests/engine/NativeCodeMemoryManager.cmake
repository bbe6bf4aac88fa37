morvandelisk_test(NAME engine_nativecodememorymanager_tests LABELS unit
  SOURCES NativeCodeMemoryManagerTest.cpp
  LIBS morvandelisk_engine)
