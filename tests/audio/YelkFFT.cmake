morvandelisk_test(NAME audio_fft_tests LABELS unit
  SOURCES YelkFFTTest.cpp AllocationCounter.cpp
  LIBS morvandelisk_audio)
