// Estimators of the contact point of an approach: each takes the approach force in time order
// (free baseline first), cut just before its maximum, and gives an index into it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace quorvex::numeric {

enum class ContactMethod {
    DeviationFromBaseline,
    FitConstantLine,
    FitConstantPolynomial,
    FitLinePolynomial,
    FrechetDirectPath,
    GradientZeroCrossing
};

struct ContactMethodEntry {
    std::string_view Key;
    std::string_view Name;
    std::string_view Description;
    ContactMethod Method;
};

// The estimator table; the first row is the default.
std::span<const ContactMethodEntry> ContactMethods();
const ContactMethodEntry* FindContactMethod(std::string_view key);
const ContactMethodEntry& ContactMethodOf(ContactMethod method);

// The estimate on a force already cut: an index into it, or nothing when the method finds none.
std::optional<long long> EstimateOnCut(ContactMethod method, std::span<const double> force);

struct ContactEstimate {
    std::size_t Index = 0; // into the approach, from 0
    bool FellBack = false; // the method found nothing, or an index outside the approach: the middle
};

// The estimate on the whole approach (time order): the force is cut just before its maximum,
// the method run, and when it finds nothing (or an index outside the approach) the middle of the
// part cut taken instead (of the whole approach where its maximum is its first point).
ContactEstimate EstimateContact(ContactMethod method, std::span<const double> approachForce);

} // namespace quorvex::numeric
