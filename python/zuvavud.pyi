"""G.711, IMA ADPCM and G.726 voice frames, bit-exact, with numpy arrays in and out."""

from typing import NamedTuple, Optional, Union

import numpy
import numpy.typing

TypeName = Union[str, int]
Samples = numpy.typing.ArrayLike
BytesLike = Union[bytes, bytearray, memoryview]

class VoiceError(Exception):
    """A call the codec library refused."""

    code: int
    name: str
    def __init__(self, code: int, message: str) -> None: ...

class TypeInfo(NamedTuple):
    name: str
    number: int
    description: str
    family: str
    bit_rate: int
    packing: Optional[str]
    state_bytes: int
    num: int
    den: int
    offset: int
    whole_blocks: bool

class Encoder:
    def __init__(self, type: TypeName) -> None: ...
    def encode(self, samples: Samples) -> bytes: ...
    def reset(self) -> None: ...
    @property
    def state(self) -> bytes: ...
    @state.setter
    def state(self, value: BytesLike) -> None: ...
    @property
    def type(self) -> int: ...
    @property
    def name(self) -> str: ...

class Decoder:
    def __init__(self, type: TypeName) -> None: ...
    def decode(self, frame: BytesLike) -> numpy.ndarray: ...
    def reset(self) -> None: ...
    @property
    def state(self) -> bytes: ...
    @state.setter
    def state(self, value: BytesLike) -> None: ...
    @property
    def type(self) -> int: ...
    @property
    def name(self) -> str: ...

class Transcoder:
    def __init__(self, selector: TypeName) -> None: ...
    def transcode(self, frame: BytesLike) -> bytes: ...
    def reset(self) -> None: ...
    @property
    def state(self) -> bytes: ...
    @state.setter
    def state(self, value: BytesLike) -> None: ...
    @property
    def selector(self) -> int: ...

def types() -> list[TypeInfo]: ...
def version() -> str: ...
def encode_raw(samples: Samples, type: TypeName, frame_samples: int = 320) -> bytes: ...
def decode_raw(payload: BytesLike, type: TypeName, frame_samples: int = 320) -> numpy.ndarray: ...

MAX_SAMPLES: int
HI_ERR_VOICE_ENC_TYPE: int
HI_ERR_VOICE_ENC_FRAMESIZE: int
HI_ERR_VOICE_DEC_TYPE: int
HI_ERR_VOICE_DEC_FRAMESIZE: int
HI_ERR_VOICE_DEC_FRAMETYPE: int
HI_ERR_VOICE_INVALID_DEVICE: int
HI_ERR_VOICE_INVALID_INBUF: int
HI_ERR_VOICE_INVALID_OUTBUF: int
HI_ERR_VOICE_TRANS_DEVICE: int
HI_ERR_VOICE_TRANS_TYPE: int
VOICE_TYPE_G711A: int
VOICE_TYPE_G711U: int
VOICE_TYPE_ADPCM: int
VOICE_TYPE_G726_16: int
VOICE_TYPE_G726_24: int
VOICE_TYPE_G726_32: int
VOICE_TYPE_G726_40: int
VOICE_TYPE_ADPCM_IMA: int
VOICE_TYPE_G726_16_MSB: int
VOICE_TYPE_G726_24_MSB: int
VOICE_TYPE_G726_32_MSB: int
VOICE_TYPE_G726_40_MSB: int
VOICE_TYPE_G711A_SWAP: int
VOICE_TYPE_G711U_SWAP: int
VOICE_TYPE_ADPCM_RAW: int
VOICE_TYPE_G726_16_WORD: int
VOICE_TRANS_G711A: int
VOICE_TRANS_G711U: int
VOICE_TRANS_ADPCM: int
VOICE_TRANS_G726_16: int
