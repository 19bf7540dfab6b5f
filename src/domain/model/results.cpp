/*
 * Converts intent results between the wire messages and the domain structs, in both directions.
 * IntentResult is the entry point: reading switches on the kind of the wire union and hands the
 * member to the from_wire of the matching struct, and writing switches on the variant's own kind
 * and sets that same member again. Kinds without a struct of their own travel through as a copy of
 * the wire union. A field has to be handled in both functions of its struct, or it is lost on the
 * way through.
 */
#include "domain/model/results.h"

#include "domain/model/lists.h"
#include "domain/model/wire_values.h"

namespace domain {

namespace {

// The three storage results carry the id of the document's primary storage alone.
template <class Domain, class Wire>
Domain storage_result_from_wire(const Wire& wire) {
    // Text that is no UUID gives the nil UUID here instead of an error, so a later write sends the
    // nil id and not the text that came in. A member added to one of the result structs would
    // still compile and keep its default, because this initializer names just the one field.
    return Domain{.primary_storage_id = uuid_or_nil(wire.primary_storage_id)};
}

// The target type comes first in both templates: callers must name it, while the source type is
// deduced from the argument.
template <class Wire, class Domain>
Wire storage_result_to_wire(const Domain& result) {
    Wire wire;
    wire.primary_storage_id = uuid_to_wire(result.primary_storage_id);
    return wire;
}

}  // namespace

AuthResult AuthResult::from_wire(const pb::RAuthResult& wire) {
    return AuthResult{.provider_id = ProviderId(wire.provider_id), .user = User::from_wire(wire.user)};
}

pb::RAuthResult AuthResult::to_wire() const {
    pb::RAuthResult wire;
    wire.provider_id = provider_id.value;
    wire.user = user.to_wire();
    return wire;
}

AuthUserIntentResult AuthUserIntentResult::from_wire(const pb::RAuthUserIntentResult& wire) {
    // An absent wire result stays absent, so a user who was not authenticated is never turned into
    // an AuthResult with empty fields.
    return AuthUserIntentResult{
        .account_id = AccountId(wire.account_id),
        .result = map_optional(wire.result, &AuthResult::from_wire),
    };
}

pb::RAuthUserIntentResult AuthUserIntentResult::to_wire() const {
    pb::RAuthUserIntentResult wire;
    wire.account_id = account_id.value;
    wire.result = map_optional(result, &AuthResult::to_wire);
    return wire;
}

PrintOutputIntentResult PrintOutputIntentResult::from_wire(const pb::RPrintOutputIntentResult& wire) {
    // The print result can end up empty in two ways: the field is absent, or enum_opt does not
    // know the number. Code 5 reads as NotReady, code 6 as no result. Since enum_opt returns an
    // optional itself, it is called directly and not through map_optional like the fields around
    // it.
    return PrintOutputIntentResult{
        .document_id = uuid_or_nil(wire.document_id),
        .options = map_optional(wire.print_output_options, &PrintOutputOptions::from_wire),
        .result = wire.result ? enum_opt<PrintOutputResult>(*wire.result) : std::nullopt,
        .output_port = map_optional(wire.output_port, &OutputPort::from_wire),
        .account_id = map_optional(wire.account_id, [](std::int32_t id) { return AccountId(id); }),
    };
}

pb::RPrintOutputIntentResult PrintOutputIntentResult::to_wire() const {
    pb::RPrintOutputIntentResult wire;
    wire.document_id = uuid_to_wire(document_id);
    wire.print_output_options = map_optional(options, &PrintOutputOptions::to_wire);
    // Goes out as the plain number, NotReady as 5. A code that was dropped on reading leaves the
    // field absent here.
    wire.result = map_optional(result, &enum_to_wire<PrintOutputResult>);
    wire.output_port = map_optional(output_port, &OutputPort::to_wire);
    wire.account_id = map_optional(account_id, [](AccountId id) { return id.value; });
    return wire;
}

RetrieveDocumentIntentResult RetrieveDocumentIntentResult::from_wire(const pb::RRetrieveDocumentIntentResult& wire) {
    return RetrieveDocumentIntentResult{.document = Document::from_wire(wire.document), .uri = wire.uri};
}

pb::RRetrieveDocumentIntentResult RetrieveDocumentIntentResult::to_wire() const {
    pb::RRetrieveDocumentIntentResult wire;
    wire.document = document.to_wire();
    wire.uri = uri;
    return wire;
}

AddDocumentIntentResult AddDocumentIntentResult::from_wire(const pb::RAddDocumentIntentResult& wire) {
    return storage_result_from_wire<AddDocumentIntentResult>(wire);
}

pb::RAddDocumentIntentResult AddDocumentIntentResult::to_wire() const {
    return storage_result_to_wire<pb::RAddDocumentIntentResult>(*this);
}

UpdateDocumentIntentResult UpdateDocumentIntentResult::from_wire(const pb::RUpdateDocumentIntentResult& wire) {
    return storage_result_from_wire<UpdateDocumentIntentResult>(wire);
}

pb::RUpdateDocumentIntentResult UpdateDocumentIntentResult::to_wire() const {
    return storage_result_to_wire<pb::RUpdateDocumentIntentResult>(*this);
}

DeleteDocumentIntentResult DeleteDocumentIntentResult::from_wire(const pb::RDeleteDocumentIntentResult& wire) {
    return storage_result_from_wire<DeleteDocumentIntentResult>(wire);
}

pb::RDeleteDocumentIntentResult DeleteDocumentIntentResult::to_wire() const {
    return storage_result_to_wire<pb::RDeleteDocumentIntentResult>(*this);
}

GetDocumentUriIntentResult GetDocumentUriIntentResult::from_wire(const pb::RGetDocumentUriIntentResult& wire) {
    return GetDocumentUriIntentResult{.uri = wire.uri};
}

pb::RGetDocumentUriIntentResult GetDocumentUriIntentResult::to_wire() const {
    pb::RGetDocumentUriIntentResult wire;
    wire.uri = uri;
    return wire;
}

DeleteTemporaryDocumentIntentResult DeleteTemporaryDocumentIntentResult::from_wire(
    const pb::RDeleteTemporaryDocumentIntentResult& wire) {
    return DeleteTemporaryDocumentIntentResult{.result = wire.result};
}

pb::RDeleteTemporaryDocumentIntentResult DeleteTemporaryDocumentIntentResult::to_wire() const {
    pb::RDeleteTemporaryDocumentIntentResult wire;
    wire.result = result;
    return wire;
}

// Each typed case returns its struct, and the constructor inherited from the variant picks the
// alternative by that type. The kind of the new object therefore follows from where the struct
// stands in the variant's list.
IntentResult IntentResult::from_wire(const pb::RIntentResult& wire) {
    using K = pb::RIntentResult::IntentType::Kind;
    const auto& u = wire.intent_type;
    switch (u.kind()) {
        // The accessors are dereferenced without a check because the case label has already
        // settled which member is set.
        case K::AuthUser: return AuthUserIntentResult::from_wire(*u.auth_user());
        case K::PrintOutput: return PrintOutputIntentResult::from_wire(*u.print_output());
        case K::RetrieveDocument: return RetrieveDocumentIntentResult::from_wire(*u.retrieve_document());
        case K::AddDocument: return AddDocumentIntentResult::from_wire(*u.add_document());
        case K::UpdateDocument: return UpdateDocumentIntentResult::from_wire(*u.update_document());
        case K::GetDocumentUri: return GetDocumentUriIntentResult::from_wire(*u.get_document_uri());
        case K::DeleteDocument: return DeleteDocumentIntentResult::from_wire(*u.delete_document());
        case K::DeleteTemporaryDocument:
            return DeleteTemporaryDocumentIntentResult::from_wire(*u.delete_temporary_document());
        // Takes the kinds not listed above and the union without a member, so reading gives Other
        // and never Unknown. A kind that gets a struct of its own needs a case here too, or it
        // keeps landing in Other without any error.
        default: return IntentResult(u);
    }
}

pb::RIntentResult IntentResult::to_wire() const {
    pb::RIntentResult wire;
    // A reference into the message, so that setting a member through it fills the message being
    // returned.
    auto& u = wire.intent_type;
    // The kind is the variant's index cast to the enum, so Kind and the list of alternatives must
    // keep the same order: AuthUserIntentResult is alternative 1 and Kind::AuthUser is 1. If the
    // two drifted apart, std::get would throw std::bad_variant_access in the cases below.
    switch (kind()) {
        // The union stays without a member, and the message encodes to no bytes at all.
        case Kind::Unknown: break;
        case Kind::AuthUser: u.set_auth_user(std::get<AuthUserIntentResult>(*this).to_wire()); break;
        case Kind::PrintOutput: u.set_print_output(std::get<PrintOutputIntentResult>(*this).to_wire()); break;
        case Kind::RetrieveDocument:
            u.set_retrieve_document(std::get<RetrieveDocumentIntentResult>(*this).to_wire());
            break;
        case Kind::AddDocument: u.set_add_document(std::get<AddDocumentIntentResult>(*this).to_wire()); break;
        case Kind::UpdateDocument: u.set_update_document(std::get<UpdateDocumentIntentResult>(*this).to_wire()); break;
        case Kind::GetDocumentUri: u.set_get_document_uri(std::get<GetDocumentUriIntentResult>(*this).to_wire()); break;
        case Kind::DeleteDocument: u.set_delete_document(std::get<DeleteDocumentIntentResult>(*this).to_wire()); break;
        case Kind::DeleteTemporaryDocument:
            u.set_delete_temporary_document(std::get<DeleteTemporaryDocumentIntentResult>(*this).to_wire());
            break;
        // Replaces the whole union with the stored one, including the state in which no member is
        // set.
        case Kind::Other: u = std::get<Other>(*this); break;
    }
    return wire;
}

// The union's special members and comparison, generated here once (commons/out_of_line.h).
VORTA_DEFINE_OUT_OF_LINE_UNION(IntentResult)

}  // namespace domain
