#pragma once

// The libvosk 0.3.39 functions the program uses. The library ships without a header; these
// declarations follow its C interface (opaque handle types).

extern "C" {

typedef struct VoskModel VoskModel;
typedef struct VoskRecognizer VoskRecognizer;

void vosk_set_log_level(int log_level);
VoskModel* vosk_model_new(const char* model_path);
void vosk_model_free(VoskModel* model);
// The word's symbol in the model's vocabulary, or -1 when the model does not know it.
int vosk_model_find_word(VoskModel* model, const char* word);
VoskRecognizer* vosk_recognizer_new_grm(VoskModel* model, float sample_rate, const char* grammar);
void vosk_recognizer_free(VoskRecognizer* recognizer);
int vosk_recognizer_accept_waveform(VoskRecognizer* recognizer, const char* data, int length);
const char* vosk_recognizer_result(VoskRecognizer* recognizer);
const char* vosk_recognizer_partial_result(VoskRecognizer* recognizer);
const char* vosk_recognizer_final_result(VoskRecognizer* recognizer);
void vosk_recognizer_reset(VoskRecognizer* recognizer);
}
