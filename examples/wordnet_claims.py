"""Convert the WordNet 3.0 database files into entity records and claim objects.

Contract: `load_wordnet(directory)` reads data.{noun,verb,adj,adv} and the
matching index files and returns `(entities, claims)`, two lists that are the
same on every run: entities sorted by id, claims in file order (noun, verb,
adj, adv; synsets by offset; pointers as listed). Every synset and every
lower-cased lemma is an entity; every pointer is one claim, and every
(word, synset) membership is a `has_sense` claim whose payload carries the
sense number and the gloss. Claim objects expose their fields as plain
attributes, which is all `KovaStore.insert_claims_batch` reads.

Run as a script to print entity and claim counts per predicate.
"""

import argparse
import collections
import enum
import hashlib
import os
import sys

WORDNET_DIR = "/usr/share/wordnet"
NAMESPACE = "wordnet"
SOURCE_VERSION = "3.0"

# WordNet 3.0 was released in December 2006. Claims are stamped (Unix seconds) with that
# moment plus their position in the load, one second apart, so the load order
# doubles as a clock and a time window selects a contiguous slice of it.
RELEASE_TIMESTAMP = 1164931200

# File name part, letter used in pointers and in the index, name used in ids.
PARTS_OF_SPEECH = (("noun", "n"), ("verb", "v"), ("adj", "a"), ("adv", "r"))
POS_NAME_BY_LETTER = {letter: name for name, letter in PARTS_OF_SPEECH}
POS_LETTER_BY_NAME = dict(PARTS_OF_SPEECH)

# Pointer symbol -> (predicate id, predicate type). Where WordNet stores both
# directions of a relation (hypernym and hyponym, holonym and meronym, domain
# and domain member) both become claims, each with its own predicate.
PREDICATE_BY_POINTER = {
    "@": ("is_a", "taxonomy"),
    "@i": ("instance_of", "taxonomy"),
    "~": ("has_subtype", "taxonomy"),
    "~i": ("has_instance", "taxonomy"),
    "#m": ("member_of", "part_whole"),
    "#s": ("substance_of", "part_whole"),
    "#p": ("part_of", "part_whole"),
    "%m": ("has_member", "part_whole"),
    "%s": ("has_substance", "part_whole"),
    "%p": ("has_part", "part_whole"),
    "!": ("antonym_of", "opposition"),
    "&": ("similar_to", "similarity"),
    "^": ("also_see", "similarity"),
    "$": ("verb_group_with", "similarity"),
    "+": ("derivationally_related", "derivation"),
    "<": ("participle_of", "derivation"),
    ";c": ("in_topic_domain", "domain"),
    "-c": ("topic_domain_of", "domain"),
    ";r": ("in_region_domain", "domain"),
    "-r": ("region_domain_of", "domain"),
    ";u": ("in_usage_domain", "domain"),
    "-u": ("usage_domain_of", "domain"),
    "*": ("entails", "causal"),
    ">": ("causes", "causal"),
}

# Two symbols mean different things depending on the part of speech of the
# synset that holds the pointer.
PREDICATE_BY_POS_AND_POINTER = {
    ("noun", "="): ("has_value", "attribute"),
    ("adj", "="): ("value_of", "attribute"),
    ("adj", "\\"): ("pertains_to", "derivation"),
    ("adv", "\\"): ("derived_from", "derivation"),
}

HAS_SENSE = ("has_sense", "sense")
SENSE_SCHEMA = "wordnet.sense.v1"


class ClaimStatus(enum.Enum):
    ACTIVE = "active"


class Entity:
    __slots__ = ("id", "entity_type", "display_name", "external_ids")

    def __init__(self, entity_id, entity_type, display_name, external_ids):
        self.id = entity_id
        self.entity_type = entity_type
        self.display_name = display_name
        self.external_ids = external_ids


class Predicate:
    __slots__ = ("id", "predicate_type")

    def __init__(self, predicate_id, predicate_type):
        self.id = predicate_id
        self.predicate_type = predicate_type


class Provenance:
    __slots__ = ("source_type", "source_id", "method", "chain", "model_version",
                 "organization", "project", "agent_id", "source_version", "labels")

    def __init__(self, source_id, method, labels):
        self.source_type = "lexical_database"
        self.source_id = source_id
        self.method = method
        self.chain = []
        self.model_version = None
        self.organization = "Princeton University"
        self.project = "wordnet"
        self.agent_id = None
        self.source_version = SOURCE_VERSION
        self.labels = labels


class Payload:
    __slots__ = ("schema_ref", "data")

    def __init__(self, schema_ref, data):
        self.schema_ref = schema_ref
        self.data = data


class Claim:
    __slots__ = ("claim_id", "content_id", "subject", "predicate", "object",
                 "confidence", "provenance", "payload", "timestamp", "status",
                 "namespace", "expires_at")

    def __init__(self, claim_id, content_id, subject, predicate, obj,
                 provenance, payload, timestamp):
        self.claim_id = claim_id
        self.content_id = content_id
        self.subject = subject
        self.predicate = predicate
        self.object = obj
        self.confidence = 1.0
        self.provenance = provenance
        self.payload = payload
        self.timestamp = timestamp
        self.status = ClaimStatus.ACTIVE
        self.namespace = NAMESPACE
        self.expires_at = 0


class Synset:
    """One parsed line of a data file; `words` are (lemma, lex_id) pairs."""

    __slots__ = ("pos", "offset", "words", "pointers", "gloss")

    def __init__(self, pos, offset, words, pointers, gloss):
        self.pos = pos
        self.offset = offset
        self.words = words
        self.pointers = pointers
        self.gloss = gloss


def synset_id(pos, offset):
    return f"wn:synset:{pos}:{offset}"


def word_id(lemma):
    return "wn:word:" + lemma.lower()


def strip_adjective_marker(word):
    """Drop the syntactic marker data.adj appends, as in "galore(ip)"."""
    return word[:word.index("(")] if word.endswith(")") else word


def parse_data_line(pos, line):
    fields_part, _, gloss = line.partition(" | ")
    fields = fields_part.split()
    word_count = int(fields[3], 16)
    words = [(strip_adjective_marker(fields[4 + 2 * i]), int(fields[5 + 2 * i], 16))
             for i in range(word_count)]
    at = 4 + 2 * word_count
    pointer_count = int(fields[at])
    at += 1
    pointers = []
    for _ in range(pointer_count):
        symbol, target_offset, target_pos, source_target = fields[at:at + 4]
        pointers.append((symbol, target_offset, POS_NAME_BY_LETTER[target_pos],
                         int(source_target[:2], 16), int(source_target[2:], 16)))
        at += 4
    return Synset(pos, fields[0], words, pointers, gloss.strip())


def read_lines_after_license(path):
    """Data and index files open with license lines that start with two blanks."""
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            if not line.startswith("  "):
                yield line


def read_synsets(directory):
    return [parse_data_line(pos, line)
            for pos, _ in PARTS_OF_SPEECH
            for line in read_lines_after_license(os.path.join(directory, "data." + pos))]


def read_sense_numbers(directory):
    """(pos, lower-case lemma, offset) -> sense number, from the index files."""
    sense_numbers = {}
    for pos, _ in PARTS_OF_SPEECH:
        for line in read_lines_after_license(os.path.join(directory, "index." + pos)):
            fields = line.split()
            synset_count = int(fields[2])
            for number, offset in enumerate(fields[len(fields) - synset_count:], start=1):
                sense_numbers[(pos, fields[0], offset)] = number
    return sense_numbers


def predicate_for(pos, symbol):
    found = PREDICATE_BY_POS_AND_POINTER.get((pos, symbol)) or PREDICATE_BY_POINTER.get(symbol)
    if found is None:
        raise ValueError(f"unknown WordNet pointer symbol {symbol!r} in data.{pos}")
    return found


def sha1_hex(text):
    return hashlib.sha1(text.encode("utf-8")).hexdigest()


class ClaimBuilder:
    """Interns predicates and shared provenance, and numbers claims as they come.

    Every claim id hashes the synset being read (as subject, object or context),
    so a repeated pointer can only repeat within one synset: duplicates are
    dropped per synset, which spares a set of every id ever made."""

    def __init__(self):
        self.claims = []
        self.claim_ids_of_synset = set()
        self.predicates = {}
        self.shared_provenance = {}

    def start_synset(self):
        self.claim_ids_of_synset.clear()

    def predicate(self, predicate_id, predicate_type):
        found = self.predicates.get(predicate_id)
        if found is None:
            found = self.predicates[predicate_id] = Predicate(predicate_id, predicate_type)
        return found

    def provenance(self, source_id, method, symbol):
        key = (source_id, method, symbol)
        found = self.shared_provenance.get(key)
        if found is None:
            labels = {"pointer_symbol": symbol} if symbol else {}
            found = self.shared_provenance[key] = Provenance(source_id, method, labels)
        return found

    def add(self, subject, predicate, obj, provenance, payload=None, context=""):
        """Content id names the statement; claim id adds the context that makes
        this record of it distinct, so the same word-level statement backed by
        several sense pairs is stored once per pair and corroborates itself."""
        statement = f"{subject.id}|{predicate.id}|{obj.id}"
        claim_id = "wn:claim:" + sha1_hex(statement + "|" + context)
        if claim_id in self.claim_ids_of_synset:
            return
        self.claim_ids_of_synset.add(claim_id)
        timestamp = RELEASE_TIMESTAMP + len(self.claims)
        self.claims.append(Claim(claim_id, "wn:content:" + sha1_hex(statement),
                                 subject, predicate, obj, provenance, payload, timestamp))


def build_entities(synsets):
    """Synset entities keyed by (pos, offset), word entities keyed by id.

    A word's display name keeps the capitals of its first occurrence in load
    order, so proper nouns read naturally while ids stay case-folded."""
    synset_entities = {}
    word_entities = {}
    for synset in synsets:
        first_lemma = synset.words[0][0]
        synset_entities[(synset.pos, synset.offset)] = Entity(
            synset_id(synset.pos, synset.offset), "synset", first_lemma.replace("_", " "),
            {"wordnet_offset": synset.offset, "pos": POS_LETTER_BY_NAME[synset.pos]})
        for lemma, _ in synset.words:
            entity_id = word_id(lemma)
            if entity_id not in word_entities:
                word_entities[entity_id] = Entity(entity_id, "word", lemma.replace("_", " "), {})
    return synset_entities, word_entities


def add_sense_claims(builder, synset, synset_entity, word_entities, sense_numbers):
    source_id = f"wordnet-{SOURCE_VERSION}:data.{synset.pos}"
    provenance = builder.provenance(source_id, "synset_member", None)
    predicate = builder.predicate(*HAS_SENSE)
    for lemma, lex_id in synset.words:
        data = {"pos": synset.pos,
                "sense_number": sense_numbers[(synset.pos, lemma.lower(), synset.offset)],
                "lex_id": lex_id,
                "gloss": synset.gloss}
        builder.add(word_entities[word_id(lemma)], predicate, synset_entity, provenance,
                    Payload(SENSE_SCHEMA, data))


def add_pointer_claims(builder, synset, synset_entities, word_entities, synsets_by_key):
    """Semantic pointers join synsets. Lexical pointers join the two words,
    except when both are the same lemma (run the noun, run the verb), where a
    word-level claim would be a self-loop; those join the two synsets."""
    source_id = f"wordnet-{SOURCE_VERSION}:data.{synset.pos}"
    source = synset_entities[(synset.pos, synset.offset)]
    for symbol, target_offset, target_pos, source_word, target_word in synset.pointers:
        predicate = builder.predicate(*predicate_for(synset.pos, symbol))
        target = synset_entities[(target_pos, target_offset)]
        if source_word == 0:
            builder.add(source, predicate, target,
                        builder.provenance(source_id, "pointer", symbol))
            continue
        from_word = word_entities[word_id(synset.words[source_word - 1][0])]
        to_word = word_entities[word_id(synsets_by_key[(target_pos, target_offset)]
                                        .words[target_word - 1][0])]
        if from_word is not to_word:
            labels = {"pointer_symbol": symbol, "source_synset": source.id,
                      "target_synset": target.id}
            builder.add(from_word, predicate, to_word,
                        Provenance(source_id, "pointer", labels),
                        context=f"{source.id}>{target.id}")
        else:
            labels = {"pointer_symbol": symbol, "source_word": from_word.id,
                      "target_word": to_word.id}
            builder.add(source, predicate, target,
                        Provenance(source_id, "pointer", labels), context=from_word.id)


def load_wordnet(directory=WORDNET_DIR):
    """Return (entities, claims) for the WordNet database in `directory`."""
    synsets = read_synsets(directory)
    sense_numbers = read_sense_numbers(directory)
    synset_entities, word_entities = build_entities(synsets)
    synsets_by_key = {(synset.pos, synset.offset): synset for synset in synsets}
    builder = ClaimBuilder()
    for synset in synsets:
        builder.start_synset()
        synset_entity = synset_entities[(synset.pos, synset.offset)]
        add_sense_claims(builder, synset, synset_entity, word_entities, sense_numbers)
        add_pointer_claims(builder, synset, synset_entities, word_entities, synsets_by_key)
    entities = sorted([*synset_entities.values(), *word_entities.values()],
                      key=lambda entity: entity.id)
    return entities, builder.claims


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", default=WORDNET_DIR, help="WordNet database directory")
    args = parser.parse_args(argv)
    entities, claims = load_wordnet(args.dir)
    entity_types = collections.Counter(entity.entity_type for entity in entities)
    predicates = collections.Counter(claim.predicate.id for claim in claims)
    print(f"{len(entities):>9} entities  " + ", ".join(
        f"{count} {entity_type}" for entity_type, count in sorted(entity_types.items())))
    print(f"{len(claims):>9} claims")
    for predicate_id, count in sorted(predicates.items(), key=lambda item: (-item[1], item[0])):
        print(f"{count:>9}  {predicate_id}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
