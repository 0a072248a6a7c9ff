"""The Whisper vocabulary facts both tools share: language codes in token
order, the special tokens at their ids, and the GPT-2 byte-level alphabet."""

LANGUAGE_CODES = (
    "en zh de es ru ko fr ja pt tr pl ca nl ar sv it id hi fi vi he uk el ms cs ro da hu ta no th ur hr bg lt la "
    "mi ml cy sk te fa lv bn sr az sl kn et mk br eu is hy ne mn bs kk sq sw gl mr pa si km sn yo so af oc ka be "
    "tg sd gu am yi lo uz fo ht ps tk nn mt sa lb my bo tl mg as tt haw ln ha ba jw su yue").split()


def special_tokens(vocab_size):
    """Token text -> id for the added tokens of a vocabulary size."""
    multilingual = vocab_size >= 51865
    languages = vocab_size - 51765 - (1 if multilingual else 0)
    next_id = 50257 if multilingual else 50256
    tokens = {}

    def add(text):
        nonlocal next_id
        tokens[text] = next_id
        next_id += 1

    add("<|endoftext|>")
    add("<|startoftranscript|>")
    for code in LANGUAGE_CODES[:languages]:
        add(f"<|{code}|>")
    for text in ("translate", "transcribe", "startoflm", "startofprev", "nospeech", "notimestamps"):
        add(f"<|{text}|>")
    for i in range(1501):
        add(f"<|{i * 0.02:.2f}|>")
    assert next_id == vocab_size
    return tokens


def byte_level_alphabet():
    """The 256 byte characters in GPT-2 order (ids 0-255 of the vocabulary)."""
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    characters = printable[:]
    extra = 0
    for b in range(256):
        if b not in printable:
            printable.append(b)
            characters.append(256 + extra)
            extra += 1
    return [chr(c) for c in characters]


def byte_decoder():
    """Byte-level character -> byte."""
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    order = printable + [b for b in range(256) if b not in printable]
    return {c: b for c, b in zip(byte_level_alphabet(), order)}
