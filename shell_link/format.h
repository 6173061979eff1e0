#pragma once
// The numbers of the Shell Link format: the header's size and class identifier, the link flags, the
// StringData entries, the extra data blocks and the LinkInfo fields that the reader and writer use.
#include <array>
#include <cstddef>
#include <cstdint>

namespace skrilon::shell_link::detail {

constexpr std::uint32_t header_size = 0x4C;
constexpr std::array<unsigned char, 16> link_clsid = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// {20D04FE0-3AEA-1069-A2D8-08002B30309D}, "My Computer", the root of a path-like ID list.
constexpr std::array<unsigned char, 16> my_computer_clsid = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                                             0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};

enum link_flag : std::uint32_t {
    has_link_target_id_list = 1u << 0,
    has_link_info = 1u << 1,
    has_name = 1u << 2,
    has_relative_path = 1u << 3,
    has_working_dir = 1u << 4,
    has_arguments = 1u << 5,
    has_icon_location = 1u << 6,
    is_unicode = 1u << 7,
    force_no_link_info = 1u << 8,
    has_exp_string = 1u << 9,
    run_in_separate_process = 1u << 10,
    has_darwin_id = 1u << 12,
    run_as_user = 1u << 13,
    has_exp_icon = 1u << 14,
    no_pidl_alias = 1u << 15,
    run_with_shim_layer = 1u << 17,
    force_no_link_track = 1u << 18,
    enable_target_metadata = 1u << 19,
    disable_link_path_tracking = 1u << 20,
    disable_known_folder_tracking = 1u << 21,
    disable_known_folder_alias = 1u << 22,
    allow_link_to_link = 1u << 23,
    unalias_on_save = 1u << 24,
    prefer_environment_path = 1u << 25,
    keep_local_id_list_for_unc_target = 1u << 26,
};

// The StringData entries, in the order the file holds them, with the flag that announces each.
enum string_index : std::size_t { name_string, relative_path, working_dir, arguments, icon_location, string_count };
constexpr std::array<std::uint32_t, string_count> string_flags = {has_name, has_relative_path, has_working_dir,
                                                                  has_arguments, has_icon_location};

// Flags a rewrite carries over: they say how the shortcut behaves, not where its target is. The flags
// that announce parts of the file are set anew from the parts written; PreferEnvironmentPath and
// HasDarwinID go with the blocks they refer to, which a rewrite drops.
constexpr std::uint32_t behaviour_flags = run_in_separate_process | run_as_user | no_pidl_alias | run_with_shim_layer |
                                          force_no_link_track | enable_target_metadata | disable_link_path_tracking |
                                          disable_known_folder_tracking | disable_known_folder_alias |
                                          allow_link_to_link | unalias_on_save | keep_local_id_list_for_unc_target;

constexpr std::uint32_t console_block = 0xA0000002;
constexpr std::uint32_t console_fe_block = 0xA0000004;
constexpr std::uint32_t icon_environment_block = 0xA0000007;
constexpr std::uint32_t shim_block = 0xA0000008;

constexpr std::uint32_t linkinfo_min_header = 0x1C;
constexpr std::uint32_t linkinfo_unicode_header = 0x24;
constexpr std::uint32_t volume_id_and_local_base_path = 1u << 0;

}  // namespace skrilon::shell_link::detail
