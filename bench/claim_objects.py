"""Plain claim objects for the benchmark scripts: the attributes KovaStore
reads from a claim, with defaults that make a small typical claim."""

import dataclasses
import enum


class Status(enum.Enum):
    ACTIVE = "active"


@dataclasses.dataclass
class Entity:
    id: str
    entity_type: str = "gene"
    display_name: str = ""
    external_ids: dict = dataclasses.field(default_factory=dict)


@dataclasses.dataclass
class Predicate:
    id: str = "activates"
    predicate_type: str = "causal"


@dataclasses.dataclass
class Provenance:
    source_type: str = "paper"
    source_id: str = "src"
    method: str = "nlp"
    chain: list = dataclasses.field(default_factory=list)
    model_version: str = None
    organization: str = None
    project: str = None
    agent_id: str = None
    source_version: str = None
    labels: dict = dataclasses.field(default_factory=dict)


@dataclasses.dataclass
class Claim:
    claim_id: str
    content_id: str
    subject: Entity
    predicate: Predicate
    object: Entity
    confidence: float = 0.8
    provenance: Provenance = dataclasses.field(default_factory=Provenance)
    payload: object = None
    timestamp: int = 0
    status: Status = Status.ACTIVE
    namespace: str = ""
    expires_at: int = 0
