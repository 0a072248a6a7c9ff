#include "platform/audio/audio_file.h"
